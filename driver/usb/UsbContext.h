// USB state of the device context (owned by the USB transport).
#pragma once

#include "platform/kernel/Io.h"

struct CUsbContext {
    DEVICE_OBJECT* m_pPhysicalDeviceObject = nullptr;
    DEVICE_OBJECT* m_pFunctionalDeviceObject = nullptr;
    DEVICE_OBJECT* m_pNextDeviceObject = nullptr;
    DEVICE_POWER_STATE m_nDevicePowerState = PowerDeviceUnspecified;
};
