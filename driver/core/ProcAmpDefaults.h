// The ProcAmp defaults in force: built-in values, replaced by the model adjustments of a device
// start. Driver-global, like the descriptors they travel with: a later start of any device
// rewrites them.
#pragma once

#include "platform/kernel/NtTypes.h"

struct PROCAMP_DEFAULTS {
    LONG Brightness;
    LONG Contrast;
    LONG Hue;
    LONG Saturation;
    LONG Sharpness;
};

inline constexpr PROCAMP_DEFAULTS kBuiltInProcAmpDefaults = {109, 121, 128, 128, 128};

extern PROCAMP_DEFAULTS g_ProcAmpDefaults;
