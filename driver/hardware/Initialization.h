// The hardware start-up of a device: bridge, decoder and PL4460 programming, ending with the
// supervision thread started and the supervision lock released.
#pragma once

#include "platform/kernel/NtStatus.h"

class CDevice;

NTSTATUS InitializeHardware(CDevice* pDevice);
