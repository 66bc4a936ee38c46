// Start-time adjustments of the pin templates and range lists: by model before the settings load
// (capture range lists, audio lists, pin counts) and by settings after it.
#pragma once

#include "driver/core/Device.h"

// Start step 3 (after the standard-only flags are read): puts the templates and lists back to
// their built-in values, then applies the model's lists and pin changes.
void AdjustPinTemplatesForModel(CDevice* pDevice);

// Start step 9: the test-platform limit read at step 4, then the OEM and audio-patch lists.
void AdjustPinTemplatesForSettings(CDevice* pDevice);
