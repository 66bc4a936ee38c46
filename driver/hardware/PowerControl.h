// Device power transitions: what leaving and re-entering D0 does to the hardware.
#pragma once

#include "platform/kernel/Io.h"

class CDevice;

void SuspendHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to);
void ResumeHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to);
