// The completion path of the transfer rings: URBs built once and rebuilt for every re-submission,
// each completed transfer cut into packets and handed to the slots that store data. The completion
// routine runs at dispatch level, so it only walks the packets, hands them on and re-submits.
#include "driver/usb/StreamRing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/UsbIoctl.h"

namespace {

// Statuses that end a transfer's life in the ring: the completion routine retires the transfer
// instead of re-submitting it. Any other status, data errors and stalls included, keeps it
// cycling.
bool IsTerminal(NTSTATUS status) {
    return status == STATUS_UNSUCCESSFUL || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED;
}

// An isochronous URB grows with its packet count: the header up to the descriptor array plus one
// descriptor per packet, so 256 packets need 256 descriptors after the header. A bulk URB has a
// fixed size.
ULONG UrbBytes(const STREAM_ENDPOINT* pEndpoint) {
    if (IsIsochronous(pEndpoint)) {
        return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                                  pEndpoint->Geometry.nPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    }
    return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
}

// The stack writes status and lengths back into the URB, so it is zeroed and filled in again
// before every submission. The data goes after the leading margin of the allocation.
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
            // Each packet gets its own MaxP slot of the area; with MaxP 1024, packet 2 starts at
            // 2048. WalkStreamPackets reads packets back with the same layout.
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

// One packet handed to the slots that are storing data, with the head of each one's pending list.
struct PACKET_WALK {
    // Only the first nActive entries of ActiveSlots are used: the slot numbers that
    // ProcessTransfer found paused or running with every registration pointer set. Each of them
    // has its nUsers held for the whole walk.
    STREAM_ENDPOINT* pEndpoint;
    CDevice* pDevice;
    ULONG nActive;
    ULONG ActiveSlots[STREAM_SLOTS];
};

// The arrays are indexed by slot number, so slots that are not active reach the demultiplexer as
// null. The head of each pending list is taken under its lock; a null head gives a null buffer,
// and the demultiplexer still advances the assembly but marks the unit to be discarded.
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
        // Size and picture number are overwritten on every packet, but the discard mark is OR-ed,
        // so damage seen in any packet stays with the frame until it completes.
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
        // The frame is popped only if it is still the head. The semaphore is released either way,
        // once for each completed unit.
        if (slot.Registration.pPendingList->pHead == pFrame) {
            FrameListPopHead(slot.Registration.pPendingList);
        }
        KeReleaseSpinLock(slot.Registration.pPendingLock, oldIrql);
        KeReleaseSemaphore(slot.Registration.pSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
}

// Each slot's user count is raised before its state is read. A stop sets the state first and then
// waits for the count to reach 0. So a completion either sees the new state and skips the slot, or
// it is counted and waited for. Slots that are skipped drop their count at once and signal the
// waiter when it reaches 0.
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
    // With no slot active, or no demultiplexer, the transfer's data is dropped and the transfer is
    // still re-submitted.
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

// The IRP belongs to the driver and is reused, so every path returns
// STATUS_MORE_PROCESSING_REQUIRED. The terminal status that brings nPending to 0 sets
// evAllStopped, the event StopStreamSlot waits on before the transfers are freed.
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

}  // namespace

// The IRP is reused, so its next stack location and completion routine are set again on every
// submission. The routine runs on success, error and cancel alike. The result of IoCallDriver is
// not used: each outcome arrives through the completion routine.
void SubmitTransfer(STREAM_TRANSFER* pTransfer) {
    IO_STACK_LOCATION* pNext = IoGetNextIrpStackLocation(pTransfer->pIrp);
    pNext->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    pNext->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    pNext->Parameters.Others.Argument1 = pTransfer->pUrb;
    IoSetCompletionRoutine(pTransfer->pIrp, StreamTransferComplete, pTransfer, TRUE, TRUE, TRUE);
    IoCallDriver(pTransfer->pTarget, pTransfer->pIrp);
}

// Walks every entry of the array, not just the first nTransfers, and handles partly allocated
// entries. Each entry is reset so that a null Transfers[0].pAllocation tells the start and stop
// paths that no ring exists.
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

// Each area holds packets × MaxP bytes with a margin on each side: 256 packets of 1024 bytes give
// 262144 bytes plus 2 × 3072. If any allocation fails, everything allocated so far is freed.
// Transfers are built here but only submitted by StartStreamSlot.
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
        // The URB is given at least sizeof(URB) bytes so that every member of the union fits, even
        // for the bulk request.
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

// A bulk transfer is one packet whose reported length is capped at the area length. Isochronous
// packet i is read at i × MaxP, and its reported length is capped both at MaxP and at what is left
// of the area. With MaxP 1024, a reported length of 1500 becomes 1024.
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
        // Stops before a packet whose slot would start past the end of the area.
        if (offset >= transferLength) {
            break;
        }
        // A packet owns its MaxP slot of the buffer; a longer reported length cannot be real.
        const ULONG room = std::min<ULONG>(maxPacket, transferLength - static_cast<ULONG>(offset));
        visit(pContext, pBuffer + offset, std::min(request.IsoPacket[i].Length, room));
    }
}
