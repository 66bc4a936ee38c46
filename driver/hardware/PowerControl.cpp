#include "driver/hardware/PowerControl.h"

#include "driver/core/Device.h"
#include "driver/hardware/Initialization.h"
#include "driver/hardware/Supervision.h"
#include "driver/usb/Usb.h"

void SuspendHardware(CDevice* pDevice, DEVICE_POWER_STATE, DEVICE_POWER_STATE to) {
    pDevice->m_nDevicePowerState = to;
    if (to == PowerDeviceD2 || to == PowerDeviceD3) {
        // The lock stays taken while the device sleeps; the start-up on resume releases it.
        StopSupervision(pDevice);
    }
}

void ResumeHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE) {
    if (from == PowerDeviceD2 || from == PowerDeviceD3) {
        InitializeHardware(pDevice);
    }
    if (pDevice->m_nAnalogCaptureStreamPowerReference != 0) {
        // Re-programming the powered analog path comes with the streaming pins, which are the only
        // holders of this reference; the pipes are reset here as the resume requires.
        ResetPipe(pDevice, 0, 1);
        ResetPipe(pDevice, 2, 0);
    }
    pDevice->m_nDevicePowerState = PowerDeviceD0;
}
