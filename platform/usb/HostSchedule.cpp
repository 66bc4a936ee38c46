// The bus side of the host controller: one microframe served on every endpoint with a transfer
// waiting, the device's packets written where the transfer's packet descriptors say.
#include <algorithm>

#include "platform/usb/HostController.h"

namespace kv::usb {

// A packet's room runs from its Offset to the next packet's Offset, or to TransferBufferLength for
// the last packet, capped by the endpoint's bytes per interval: offsets 0 and 3072 in a 6144-byte
// buffer with 1024 bytes per interval give each packet 1024.
void HostController::ServeIsochronousLocked(Transfer& transfer, std::uint64_t microframe, bool& finished) {
    _URB_ISOCH_TRANSFER& request = transfer.urb->UrbIsochronousTransfer;
    const ULONG index = transfer.nextPacket;
    USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[index];
    const ULONG end = index + 1 < request.NumberOfPackets ? request.IsoPacket[index + 1].Offset
                                                          : request.TransferBufferLength;
    const ULONG room = std::min(end - packet.Offset, transfer.bytesPerInterval);
    // StartFrame is set only when the transfer's first packet is served, counted in frames of
    // eight microframes: microframe 8005 gives frame 1000.
    if (!transfer.started) {
        request.StartFrame = static_cast<ULONG>(microframe / 8);
    }
    auto* buffer = static_cast<std::uint8_t*>(request.TransferBuffer) + packet.Offset;
    const StreamPacket result =
        m_backend->StreamIn({transfer.endpoint, microframe, !transfer.started}, std::span(buffer, room));
    transfer.started = true;
    const ULONG bytes = static_cast<ULONG>(std::min<std::size_t>(result.bytes, room));
    switch (result.status) {
        case StreamStatus::Data:
            packet.Length = bytes;
            break;
        case StreamStatus::Overrun:
            packet.Length = bytes;
            packet.Status = USBD_STATUS_DATA_OVERRUN;
            ++transfer.errors;
            break;
        case StreamStatus::Error:
            packet.Status = USBD_STATUS_CRC;
            ++transfer.errors;
            break;
        case StreamStatus::Stalled:
            // A stall ends the transfer at once: this packet and every later one get
            // USBD_STATUS_STALL_PID and are counted in `errors`, including packets the device was
            // never asked for.
            for (ULONG i = index; i < request.NumberOfPackets; ++i) {
                request.IsoPacket[i].Status = USBD_STATUS_STALL_PID;
            }
            transfer.errors += request.NumberOfPackets - index;
            FinishLocked(transfer, USBD_STATUS_STALL_PID, STATUS_DEVICE_DATA_ERROR);
            finished = true;
            return;
        case StreamStatus::Gone:
            // Gone neither advances nor finishes the transfer; ServeLocked sees m_gone after its
            // loop and completes every queued transfer.
            m_gone = true;
            return;
    }
    transfer.received += packet.Length;
    if (++transfer.nextPacket == request.NumberOfPackets) {
        // The request fails as a whole only when every packet is in error: 7 errored packets out
        // of 8 still finish with STATUS_SUCCESS.
        const bool allFailed = transfer.errors == request.NumberOfPackets;
        FinishLocked(transfer, allFailed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS,
                     allFailed ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS);
        finished = true;
    }
}

void HostController::ServeBulkLocked(Transfer& transfer, std::uint64_t microframe, bool& finished) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& request = transfer.urb->UrbBulkOrInterruptTransfer;
    // Room is what is left of the buffer, capped per microframe: 10000 bytes with 8192 received
    // and 6656 per interval (13 × 512) leaves 1808.
    const ULONG room = std::min(request.TransferBufferLength - transfer.received, transfer.bytesPerInterval);
    auto* buffer = static_cast<std::uint8_t*>(request.TransferBuffer) + transfer.received;
    const StreamPacket result =
        m_backend->StreamIn({transfer.endpoint, microframe, !transfer.started}, std::span(buffer, room));
    transfer.started = true;
    const ULONG bytes = static_cast<ULONG>(std::min<std::size_t>(result.bytes, room));
    switch (result.status) {
        case StreamStatus::Data:
            transfer.received += bytes;
            // A short packet reported as endOfMessage, or a full buffer, ends the transfer;
            // otherwise it stays at the front of its queue for a later microframe.
            if (result.endOfMessage || transfer.received == request.TransferBufferLength) {
                FinishLocked(transfer, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
                finished = true;
            }
            return;
        case StreamStatus::Overrun:
            transfer.received += bytes;
            FinishLocked(transfer, USBD_STATUS_DATA_OVERRUN, STATUS_DEVICE_DATA_ERROR);
            finished = true;
            return;
        case StreamStatus::Error:
            FinishLocked(transfer, USBD_STATUS_CRC, STATUS_DEVICE_DATA_ERROR);
            finished = true;
            return;
        case StreamStatus::Stalled:
            FinishLocked(transfer, USBD_STATUS_STALL_PID, STATUS_DEVICE_DATA_ERROR);
            finished = true;
            return;
        case StreamStatus::Gone:
            m_gone = true;
            return;
    }
}

void HostController::ServeLocked(std::uint64_t microframe) {
    // Endpoints are visited in ascending address order, and only the front transfer of each queue
    // is served, which keeps submission order per endpoint.
    for (auto& [address, queue] : m_queues) {
        // Once a backend has reported Gone, the remaining endpoints of this microframe are
        // skipped.
        if (queue.empty() || m_gone) {
            continue;
        }
        Transfer& transfer = queue.front();
        // With interval 4 the front transfer is served on microframes 0, 4, 8 and so on; other
        // microframes pass it by.
        if (microframe % transfer.interval != 0) {
            continue;
        }
        bool finished = false;
        if (transfer.isochronous) {
            ServeIsochronousLocked(transfer, microframe, finished);
        } else {
            ServeBulkLocked(transfer, microframe, finished);
        }
        if (finished) {
            // FinishLocked took its own copy of the transfer, so the queue entry can be popped
            // here.
            queue.pop_front();
            --m_queued;
        }
    }
    if (m_gone) {
        FinishAllLocked(USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
}

}  // namespace kv::usb
