// The transfer ring of a stream endpoint, shared by the slot operations and the completion path
// inside the USB transport: the endpoint, slot and transfer records and the ring's operations.
#pragma once

#include "driver/core/StreamAssembly.h"
#include "driver/usb/StreamEndpoint.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/Sync.h"
#include "platform/usb/Urb.h"

class CDevice;

struct STREAM_ENDPOINT;

struct STREAM_TRANSFER {
    DEVICE_OBJECT* pTarget = nullptr;
    IRP* pIrp = nullptr;
    URB* pUrb = nullptr;
    ULONG nTransferLength = 0;
    // The allocation; the transfer area starts STREAM_BUFFER_MARGIN bytes in.
    UCHAR* pAllocation = nullptr;
    STREAM_ENDPOINT* pEndpoint = nullptr;
    CDevice* pDevice = nullptr;
};

struct STREAM_SLOT {
    STREAM_SLOT_REGISTRATION Registration;
    BOOLEAN bRegistered = FALSE;
    // Counted in the endpoint's started count: between its start and its stop.
    BOOLEAN bStarted = FALSE;
    volatile LONG nState = STREAM_SLOT_REGISTERED;
    // Completions currently handing packets to this slot; a stop waits for them.
    volatile LONG nUsers = 0;
    KEVENT evSlot;
};

struct STREAM_ENDPOINT {
    USBD_PIPE_HANDLE hPipe = nullptr;
    USBD_PIPE_TYPE nPipeType = UsbdPipeTypeControl;
    ULONG nMaxPacket = 0;
    ULONG nInterface = 0;
    ULONG nPipe = 0;
    STREAM_GEOMETRY Geometry{};
    ULONG nRegistered = 0;
    ULONG nStarted = 0;
    PFN_STREAM_DEMULTIPLEXER pfnDemultiplexer = nullptr;
    volatile LONG nPending = 0;
    KEVENT evAllStopped;
    STREAM_SLOT Slots[STREAM_SLOTS];
    STREAM_TRANSFER Transfers[STREAM_MAX_TRANSFERS];
};

inline LONG ReadLong(volatile LONG* pValue) {
    return InterlockedCompareExchange(pValue, 0, 0);
}

inline bool IsIsochronous(const STREAM_ENDPOINT* pEndpoint) {
    return pEndpoint->nPipeType == UsbdPipeTypeIsochronous;
}

// Makes the request packets, URBs and buffers of the endpoint's transfers, URBs built; on a failed
// allocation frees every one and returns STATUS_UNSUCCESSFUL.
NTSTATUS AllocateTransfers(CDevice* pDevice, STREAM_ENDPOINT* pEndpoint);
void FreeTransfers(STREAM_ENDPOINT* pEndpoint);

// Sends the transfer to the lower device with the ring's completion routine, which re-submits it
// until a terminal status.
void SubmitTransfer(STREAM_TRANSFER* pTransfer);
