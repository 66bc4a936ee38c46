// The device callbacks the kernel-streaming host calls for every device instance.
#pragma once

#include "platform/ks/KsDevice.h"

extern const KSDEVICE_DISPATCH g_DeviceDispatch;
extern const KSDEVICE_DESCRIPTOR g_DeviceDescriptor;
