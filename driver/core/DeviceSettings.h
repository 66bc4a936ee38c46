// Settings of the device context: one field per registry value (owned by the settings store).
#pragma once

#include "platform/kernel/NtTypes.h"

struct CDeviceSettings {
    ULONG CustomProcessorTechnologyProperty = 0;
};
