// Stream endpoints and their transfer rings. Request packets, URBs and buffers are made once when
// the first slot starts and reused by every completion; the completion routine runs at dispatch
// level, so it only walks the packets, hands them on and re-submits.
#include "driver/usb/StreamEndpoint.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/UsbIoctl.h"

namespace {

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

bool IsTerminal(NTSTATUS status) {
    return status == STATUS_UNSUCCESSFUL || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED;
}

LONG ReadLong(volatile LONG* pValue) {
    return InterlockedCompareExchange(pValue, 0, 0);
}

STREAM_ENDPOINT* EndpointOf(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex) {
    if (interfaceIndex >= USB_MAX_INTERFACES || pipeIndex >= USB_MAX_PIPES) {
        return nullptr;
    }
    return static_cast<STREAM_ENDPOINT*>(pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex]);
}

STREAM_SLOT* RegisteredSlot(STREAM_ENDPOINT* pEndpoint, ULONG slot) {
    if (pEndpoint == nullptr || slot >= STREAM_SLOTS || !pEndpoint->Slots[slot].bRegistered) {
        return nullptr;
    }
    return &pEndpoint->Slots[slot];
}

bool IsIsochronous(const STREAM_ENDPOINT* pEndpoint) {
    return pEndpoint->nPipeType == UsbdPipeTypeIsochronous;
}

ULONG UrbBytes(const STREAM_ENDPOINT* pEndpoint) {
    if (IsIsochronous(pEndpoint)) {
        return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                                  pEndpoint->Geometry.nPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    }
    return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
}

void BuildTransferUrb(STREAM_ENDPOINT* pEndpoint, STREAM_TRANSFER* pTransfer) {
    URB* pUrb = pTransfer->pUrb;
    const ULONG urbBytes = UrbBytes(pEndpoint);
    std::memset(pUrb, 0, urbBytes);
    UCHAR* pArea = pTransfer->pAllocation + STREAM_BUFFER_MARGIN;
    if (IsIsochronous(pEndpoint)) {
        _URB_ISOCH_TRANSFER& request = pUrb->UrbIsochronousTransfer;
        request.Hdr.Length = static_cast<USHORT>(urbBytes);
        request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        request.PipeHandle = pEndpoint->hPipe;
        request.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;
        request.TransferBuffer = pArea;
        request.TransferBufferLength = pTransfer->nTransferLength;
        request.NumberOfPackets = pEndpoint->Geometry.nPackets;
        for (ULONG i = 0; i < pEndpoint->Geometry.nPackets; ++i) {
            request.IsoPacket[i].Offset = i * pEndpoint->nMaxPacket;
        }
    } else {
        _URB_BULK_OR_INTERRUPT_TRANSFER& request = pUrb->UrbBulkOrInterruptTransfer;
        request.Hdr.Length = static_cast<USHORT>(urbBytes);
        request.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        request.PipeHandle = pEndpoint->hPipe;
        request.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        request.TransferBuffer = pArea;
        request.TransferBufferLength = pTransfer->nTransferLength;
    }
}

NTSTATUS StreamTransferComplete(DEVICE_OBJECT* pDeviceObject, IRP* pIrp, PVOID pContext);

void SubmitTransfer(STREAM_TRANSFER* pTransfer) {
    IO_STACK_LOCATION* pNext = IoGetNextIrpStackLocation(pTransfer->pIrp);
    pNext->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    pNext->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    pNext->Parameters.Others.Argument1 = pTransfer->pUrb;
    IoSetCompletionRoutine(pTransfer->pIrp, StreamTransferComplete, pTransfer, TRUE, TRUE, TRUE);
    IoCallDriver(pTransfer->pTarget, pTransfer->pIrp);
}

void FreeTransfers(STREAM_ENDPOINT* pEndpoint) {
    for (STREAM_TRANSFER& transfer : pEndpoint->Transfers) {
        if (transfer.pIrp != nullptr) {
            IoFreeIrp(transfer.pIrp);
        }
        if (transfer.pUrb != nullptr) {
            ExFreePoolWithTag(transfer.pUrb, DRIVER_POOL_TAG);
        }
        if (transfer.pAllocation != nullptr) {
            ExFreePoolWithTag(transfer.pAllocation, DRIVER_POOL_TAG);
        }
        transfer = STREAM_TRANSFER{};
    }
}

NTSTATUS AllocateTransfers(CDevice* pDevice, STREAM_ENDPOINT* pEndpoint) {
    const ULONG transferLength = pEndpoint->Geometry.nPackets * pEndpoint->nMaxPacket;
    DEVICE_OBJECT* pTarget = pDevice->m_pNextDeviceObject;
    if (pTarget == nullptr || transferLength == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG i = 0; i < pEndpoint->Geometry.nTransfers; ++i) {
        STREAM_TRANSFER& transfer = pEndpoint->Transfers[i];
        transfer.pTarget = pTarget;
        transfer.pEndpoint = pEndpoint;
        transfer.pDevice = pDevice;
        transfer.nTransferLength = transferLength;
        transfer.pAllocation = static_cast<UCHAR*>(ExAllocatePoolWithTag(
            NonPagedPoolNx, transferLength + 2 * STREAM_BUFFER_MARGIN, DRIVER_POOL_TAG));
        transfer.pUrb = static_cast<URB*>(ExAllocatePoolWithTag(
            NonPagedPoolNx, std::max<ULONG>(UrbBytes(pEndpoint), sizeof(URB)), DRIVER_POOL_TAG));
        transfer.pIrp = IoAllocateIrp(pTarget->StackSize, FALSE);
        if (transfer.pAllocation == nullptr || transfer.pUrb == nullptr || transfer.pIrp == nullptr) {
            FreeTransfers(pEndpoint);
            return STATUS_UNSUCCESSFUL;
        }
        // Zeroed margins: a look past the data reads nothing left over from earlier transfers.
        std::memset(transfer.pAllocation, 0, transferLength + 2 * STREAM_BUFFER_MARGIN);
        BuildTransferUrb(pEndpoint, &transfer);
    }
    return STATUS_SUCCESS;
}

// One packet handed to the slots that are storing data, with the head of each one's pending list.
struct PACKET_WALK {
    STREAM_ENDPOINT* pEndpoint;
    CDevice* pDevice;
    ULONG nActive;
    ULONG ActiveSlots[STREAM_SLOTS];
};

void DeliverPacket(PVOID pContext, const UCHAR* pData, ULONG nLength) {
    PACKET_WALK& walk = *static_cast<PACKET_WALK*>(pContext);
    STREAM_ASSEMBLY* streams[STREAM_SLOTS] = {};
    UCHAR* buffers[STREAM_SLOTS] = {};
    FRAME_CONTEXT* frames[STREAM_SLOTS] = {};
    for (ULONG i = 0; i < walk.nActive; ++i) {
        const ULONG s = walk.ActiveSlots[i];
        STREAM_SLOT& slot = walk.pEndpoint->Slots[s];
        KIRQL oldIrql = PASSIVE_LEVEL;
        KeAcquireSpinLock(slot.Registration.pPendingLock, &oldIrql);
        frames[s] = slot.Registration.pPendingList->pHead;
        KeReleaseSpinLock(slot.Registration.pPendingLock, oldIrql);
        streams[s] = slot.Registration.pStream;
        buffers[s] = frames[s] != nullptr ? frames[s]->pBuffer : nullptr;
    }
    DEMUX_OUTPUT output = {};
    walk.pEndpoint->pfnDemultiplexer(streams, pData, nLength, buffers, &output, walk.pDevice);
    for (ULONG i = 0; i < walk.nActive; ++i) {
        const ULONG s = walk.ActiveSlots[i];
        FRAME_CONTEXT* pFrame = frames[s];
        if (pFrame == nullptr) {
            continue;
        }
        pFrame->nFilledSize = output.nFilledSize[s];
        pFrame->llPictureValue = output.llPictureValue[s];
        pFrame->bDiscard |= output.bDiscard[s];
        if (output.bComplete[s] == 0) {
            continue;
        }
        pFrame->bComplete = 1;
        if (s == STREAM_SLOT_VIDEO && pFrame->bDiscard != 0) {
            // A damaged video frame is dropped: the buffer stays at the head and is filled again.
            pFrame->bComplete = 0;
            pFrame->nFilledSize = 0;
            pFrame->llPictureValue = 0;
            pFrame->bDiscard = 0;
            continue;
        }
        STREAM_SLOT& slot = walk.pEndpoint->Slots[s];
        KIRQL oldIrql = PASSIVE_LEVEL;
        KeAcquireSpinLock(slot.Registration.pPendingLock, &oldIrql);
        if (slot.Registration.pPendingList->pHead == pFrame) {
            FrameListPopHead(slot.Registration.pPendingList);
        }
        KeReleaseSpinLock(slot.Registration.pPendingLock, oldIrql);
        KeReleaseSemaphore(slot.Registration.pSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
}

void ProcessTransfer(STREAM_TRANSFER* pTransfer) {
    STREAM_ENDPOINT* pEndpoint = pTransfer->pEndpoint;
    PACKET_WALK walk{pEndpoint, pTransfer->pDevice, 0, {}};
    for (ULONG s = 0; s < STREAM_SLOTS; ++s) {
        STREAM_SLOT& slot = pEndpoint->Slots[s];
        InterlockedIncrement(&slot.nUsers);
        const LONG state = ReadLong(&slot.nState);
        if ((state == STREAM_SLOT_PAUSED || state == STREAM_SLOT_RUNNING) &&
            slot.Registration.pStream != nullptr && slot.Registration.pPendingLock != nullptr &&
            slot.Registration.pPendingList != nullptr && slot.Registration.pSemaphore != nullptr) {
            walk.ActiveSlots[walk.nActive++] = s;
        } else if (InterlockedDecrement(&slot.nUsers) == 0) {
            KeSetEvent(&slot.evSlot, IO_NO_INCREMENT, FALSE);
        }
    }
    if (walk.nActive != 0 && pEndpoint->pfnDemultiplexer != nullptr) {
        WalkStreamPackets(pTransfer->pUrb, IsIsochronous(pEndpoint), pEndpoint->nMaxPacket,
                          pEndpoint->Geometry.nPackets, pTransfer->pAllocation + STREAM_BUFFER_MARGIN,
                          pTransfer->nTransferLength, DeliverPacket, &walk);
    }
    for (ULONG i = 0; i < walk.nActive; ++i) {
        STREAM_SLOT& slot = pEndpoint->Slots[walk.ActiveSlots[i]];
        if (InterlockedDecrement(&slot.nUsers) == 0) {
            KeSetEvent(&slot.evSlot, IO_NO_INCREMENT, FALSE);
        }
    }
}

NTSTATUS StreamTransferComplete(DEVICE_OBJECT*, IRP* pIrp, PVOID pContext) {
    auto* pTransfer = static_cast<STREAM_TRANSFER*>(pContext);
    STREAM_ENDPOINT* pEndpoint = pTransfer->pEndpoint;
    if (IsTerminal(pIrp->IoStatus.Status)) {
        if (InterlockedDecrement(&pEndpoint->nPending) == 0) {
            KeSetEvent(&pEndpoint->evAllStopped, IO_NO_INCREMENT, FALSE);
        }
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Data errors and stalls do not stop the stream: what arrived is parsed and the ring goes on.
    ProcessTransfer(pTransfer);
    BuildTransferUrb(pEndpoint, pTransfer);
    SubmitTransfer(pTransfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SetSlotState(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot, LONG state) {
    STREAM_SLOT* pSlot = RegisteredSlot(EndpointOf(pDevice, interfaceIndex, pipeIndex), slot);
    if (pSlot != nullptr && pSlot->bStarted) {
        InterlockedExchange(&pSlot->nState, state);
    }
}

// Until no completion still hands packets to the slot; new ones see its state and skip it.
void WaitForSlotUsers(STREAM_SLOT* pSlot) {
    LARGE_INTEGER timeout{};
    timeout.QuadPart = -10'000;  // 1 ms, relative: a recheck in case the last user left before the wait
    while (ReadLong(&pSlot->nUsers) != 0) {
        KeWaitForSingleObject(&pSlot->evSlot, Executive, KernelMode, FALSE, &timeout);
    }
}

}  // namespace

STREAM_GEOMETRY StreamGeometry(ULONG interfaceIndex, ULONG pipeIndex, USBD_PIPE_TYPE pipeType) {
    const bool isochronous = pipeType == UsbdPipeTypeIsochronous;
    if (interfaceIndex == 2 && pipeIndex == 0) {
        return {isochronous ? 4u : 8u, 10};
    }
    return isochronous ? STREAM_GEOMETRY{4, 256} : STREAM_GEOMETRY{8, 128};
}

void WalkStreamPackets(const URB* pUrb, BOOLEAN isochronous, ULONG maxPacket, ULONG packets,
                       const UCHAR* pBuffer, ULONG transferLength, PFN_STREAM_PACKET visit, PVOID pContext) {
    if (!isochronous) {
        visit(pContext, pBuffer,
              std::min(pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength, transferLength));
        return;
    }
    const _URB_ISOCH_TRANSFER& request = pUrb->UrbIsochronousTransfer;
    // The descriptor array holds `packets` entries whatever count the stack reports back.
    const ULONG count = std::min(request.NumberOfPackets, packets);
    for (ULONG i = 0; i < count; ++i) {
        const ULONGLONG offset = ULONGLONG{i} * maxPacket;
        if (offset >= transferLength) {
            break;
        }
        // A packet owns its MaxP slot of the buffer; a longer reported length cannot be real.
        const ULONG room = std::min<ULONG>(maxPacket, transferLength - static_cast<ULONG>(offset));
        visit(pContext, pBuffer + offset, std::min(request.IsoPacket[i].Length, room));
    }
}

NTSTATUS RegisterStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot,
                            const STREAM_SLOT_REGISTRATION& registration) {
    if (interfaceIndex >= USB_MAX_INTERFACES || pDevice->m_pUsbInterfaces[interfaceIndex] == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (slot >= STREAM_SLOTS) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = SelectAlternateSetting(pDevice, interfaceIndex, 5);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USBD_INTERFACE_INFORMATION* pInterface = pDevice->m_pUsbInterfaces[interfaceIndex];
    if (pipeIndex >= USB_MAX_PIPES || pipeIndex >= pInterface->NumberOfPipes ||
        pInterface->Pipes[pipeIndex].PipeHandle == nullptr ||
        pInterface->Pipes[pipeIndex].MaximumPacketSize == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    if (pEndpoint == nullptr) {
        void* pMemory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(STREAM_ENDPOINT), DRIVER_POOL_TAG);
        if (pMemory == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        pEndpoint = new (pMemory) STREAM_ENDPOINT{};
        const USBD_PIPE_INFORMATION& pipe = pInterface->Pipes[pipeIndex];
        pEndpoint->hPipe = pipe.PipeHandle;
        pEndpoint->nPipeType = pipe.PipeType;
        pEndpoint->nMaxPacket = pipe.MaximumPacketSize;
        pEndpoint->nInterface = interfaceIndex;
        pEndpoint->nPipe = pipeIndex;
        pEndpoint->Geometry = StreamGeometry(interfaceIndex, pipeIndex, pipe.PipeType);
        pEndpoint->pfnDemultiplexer = registration.pfnDemultiplexer;
        KeInitializeEvent(&pEndpoint->evAllStopped, SynchronizationEvent, FALSE);
        pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex] = pEndpoint;
    }
    STREAM_SLOT& entry = pEndpoint->Slots[slot];
    if (entry.bRegistered) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    entry.Registration = registration;
    entry.bRegistered = TRUE;
    KeInitializeEvent(&entry.evSlot, SynchronizationEvent, FALSE);
    InterlockedExchange(&entry.nState, STREAM_SLOT_REGISTERED);
    if (pEndpoint->pfnDemultiplexer == nullptr) {
        pEndpoint->pfnDemultiplexer = registration.pfnDemultiplexer;
    }
    pEndpoint->nRegistered += 1;
    return STATUS_SUCCESS;
}

NTSTATUS StartStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!pSlot->bStarted) {
        KeClearEvent(&pSlot->evSlot);
        InterlockedExchange(&pSlot->nState, STREAM_SLOT_STARTED);
        pSlot->bStarted = TRUE;
        pEndpoint->nStarted += 1;
    }
    if (pEndpoint->Transfers[0].pAllocation != nullptr || pDevice->m_nDevicePowerState != PowerDeviceD0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = AllocateTransfers(pDevice, pEndpoint);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeClearEvent(&pEndpoint->evAllStopped);
    // All counted before the first is sent: a transfer that ends at once (a removed device) must
    // not bring the count to 0 while others are still to be sent, so the event is set only once.
    InterlockedExchangeAdd(&pEndpoint->nPending, static_cast<LONG>(pEndpoint->Geometry.nTransfers));
    for (ULONG i = 0; i < pEndpoint->Geometry.nTransfers; ++i) {
        SubmitTransfer(&pEndpoint->Transfers[i]);
    }
    return STATUS_SUCCESS;
}

void RunStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    SetSlotState(pDevice, interfaceIndex, pipeIndex, slot, STREAM_SLOT_RUNNING);
}

void PauseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    SetSlotState(pDevice, interfaceIndex, pipeIndex, slot, STREAM_SLOT_PAUSED);
}

void StopStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr || !pSlot->bStarted) {
        return;
    }
    pSlot->bStarted = FALSE;
    if (pEndpoint->nStarted >= 2) {
        pEndpoint->nStarted -= 1;
        InterlockedExchange(&pSlot->nState, STREAM_SLOT_STARTED);
        // The pin may take its buffers back once no completion is still filling them.
        WaitForSlotUsers(pSlot);
        return;
    }
    pEndpoint->nStarted = 0;
    if (pEndpoint->Transfers[0].pAllocation != nullptr) {
        for (ULONG i = 0; i < pEndpoint->Geometry.nTransfers; ++i) {
            IoCancelIrp(pEndpoint->Transfers[i].pIrp);
        }
        // Waited for whether or not a cancel took: a transfer between its completion and its
        // re-submission ends at re-submission, and one ended by a removal has set the event
        // already. The event, not the count, so that the last completion is done with the
        // endpoint before it is freed.
        KeWaitForSingleObject(&pEndpoint->evAllStopped, Executive, KernelMode, FALSE, nullptr);
    }
    for (STREAM_SLOT& other : pEndpoint->Slots) {
        if (other.bRegistered && ReadLong(&other.nState) >= STREAM_SLOT_STARTED) {
            InterlockedExchange(&other.nState, STREAM_SLOT_STARTED);
            KeSetEvent(&other.evSlot, IO_NO_INCREMENT, FALSE);
        }
    }
    FreeTransfers(pEndpoint);
}

NTSTATUS ReleaseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr) {
        return STATUS_SUCCESS;
    }
    if (pSlot->bStarted) {
        // Released without a stop: stop it first so no completion keeps its buffers.
        StopStreamSlot(pDevice, interfaceIndex, pipeIndex, slot);
    }
    InterlockedExchange(&pSlot->nState, STREAM_SLOT_REGISTERED);
    pSlot->bRegistered = FALSE;
    pSlot->Registration = STREAM_SLOT_REGISTRATION{};
    pEndpoint->nRegistered -= 1;
    if (pEndpoint->nRegistered != 0) {
        return STATUS_SUCCESS;
    }
    FreeTransfers(pEndpoint);
    pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex] = nullptr;
    pEndpoint->~STREAM_ENDPOINT();
    ExFreePoolWithTag(pEndpoint, DRIVER_POOL_TAG);
    USBD_INTERFACE_INFORMATION* pInterface = pDevice->m_pUsbInterfaces[interfaceIndex];
    if (pInterface != nullptr && pInterface->AlternateSetting != 0) {
        return SelectInterfaceSetting(pDevice, pInterface, 0);
    }
    return STATUS_SUCCESS;
}

LONG PendingStreamTransfers(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    return pEndpoint != nullptr ? ReadLong(&pEndpoint->nPending) : 0;
}
