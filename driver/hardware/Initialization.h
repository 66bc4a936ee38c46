// The hardware start-up of a device: bridge, power sequencing, PL4460 and decoder programming,
// ending with the supervision thread started and the supervision lock released.
#pragma once

#include "platform/kernel/NtStatus.h"

class CDevice;

// Runs at the device start and on the return to D0 from D2 or D3, with the supervision lock held
// by the caller. STATUS_UNSUCCESSFUL for a model without a sequence (no register is touched),
// STATUS_IO_DEVICE_ERROR when a step fails. The supervision thread runs afterwards either way.
NTSTATUS InitializeHardware(CDevice* pDevice);
