// The waiting part shared by the USB transport's synchronous requests.
#pragma once

#include "platform/kernel/Io.h"

class CDevice;

// A request packet sized for the lower device's stack, or null.
IRP* AllocateLowerRequest(CDevice* pDevice);

// Sends `pIrp`, whose next stack location the caller has filled, to the lower device and waits
// for it with the USB request time-out; on time-out cancels it, waits for its completion and
// returns STATUS_IO_TIMEOUT. The packet stays the caller's.
NTSTATUS CallLowerDriverSync(CDevice* pDevice, IRP* pIrp);
