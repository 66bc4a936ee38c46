/*
 * Defines the driver-wide ProcAmp defaults, starting at the built-in values.
 */
#include "driver/core/ProcAmpDefaults.h"

PROCAMP_DEFAULTS g_ProcAmpDefaults = kBuiltInProcAmpDefaults;
