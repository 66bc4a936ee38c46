// Which filters a device exposes: its model's profile, adjusted by the variant bytes and settings.
#pragma once

#include "driver/core/ModelTable.h"

// The model table's profile (no row: all zero), then the adjustments by descriptor variant and
// settings.
MODEL_PROFILE ComputeModelProfile(const CDevice* pDevice);
