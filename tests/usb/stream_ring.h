// A ring of streaming transfers kept in flight on one pipe, shaped as a minidriver keeps it:
// request packets, URBs and buffers made once; each completion routine hands the packets to a
// sink, re-initialises the URB and sends the same packet down again, answering
// STATUS_MORE_PROCESSING_REQUIRED; the four terminal statuses end a transfer for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/Io.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Sync.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbIoctl.h"

namespace kv::usb::test {

// StreamRing keeps a fixed set of IRP/URB/buffer entries cycling on one pipe. Start sends each
// entry down. Each non-terminal completion passes the received packets to the sink and resubmits
// the same entry from inside the completion routine. A terminal status retires the entry, and the
// last one to retire sets m_allStopped, which Stop and WaitAllEnded wait on.
class StreamRing {
  public:
    // One packet of a completed transfer; `startFrame` is the transfer's first bus frame
    // (isochronous) and `index` the packet's position in it.
    struct Packet {
        // The span points into the entry's buffer, which is resubmitted right after the sink
        // returns, so a sink must copy whatever it keeps.
        std::span<const std::uint8_t> bytes;
        ULONG startFrame;
        ULONG index;
        USBD_STATUS status;
    };
    using Sink = std::function<void(const Packet&)>;

    StreamRing(DEVICE_OBJECT* lower, const USBD_PIPE_INFORMATION& pipe, ULONG transfers, ULONG packets,
               Sink sink)
        : m_lower(lower), m_pipe(pipe), m_packets(packets), m_sink(std::move(sink)) {
        KeInitializeEvent(&m_allStopped, NotificationEvent, FALSE);
        m_isochronous = pipe.PipeType == UsbdPipeTypeIsochronous;
        // One buffer holds every packet at its maximum size; for example, 10 packets of 192 bytes
        // give a 1,920-byte buffer.
        m_length = packets * pipe.MaximumPacketSize;
        for (ULONG i = 0; i < transfers; ++i) {
            auto entry = std::make_unique<Entry>();
            entry->ring = this;
            entry->irp = IoAllocateIrp(lower->StackSize, FALSE);
            entry->buffer.resize(m_length);
            // An isochronous URB grows with the packet count: its fixed part up to IsoPacket, plus
            // one descriptor per packet.
            const std::size_t urbBytes = m_isochronous ? offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                                                             packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR)
                                                       : sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
            // The size is rounded up to whole URB elements, plus one more, so the storage covers
            // urbBytes and is aligned as a URB.
            entry->urbStorage.resize((urbBytes + sizeof(URB) - 1) / sizeof(URB) + 1);
            m_entries.push_back(std::move(entry));
        }
    }
    // Stop runs first, so no completion can still touch an entry once its IRP is freed.
    ~StreamRing() {
        Stop();
        for (auto& entry : m_entries) {
            IoFreeIrp(entry->irp);
        }
    }
    StreamRing(const StreamRing&) = delete;
    StreamRing& operator=(const StreamRing&) = delete;

    void Start() {
        for (auto& entry : m_entries) {
            // Each entry is counted as pending before it is sent, so even a completion that
            // arrives at once finds itself counted.
            m_pending.fetch_add(1);
            Submit(*entry);
        }
    }

    // Cancels every transfer and waits until all have ended.
    void Stop() {
        // When nothing is pending, Stop returns without cancelling or waiting; otherwise it blocks
        // until the last terminal completion sets the event.
        if (m_pending.load() == 0) {
            return;
        }
        for (auto& entry : m_entries) {
            IoCancelIrp(entry->irp);
        }
        KeWaitForSingleObject(&m_allStopped, Executive, KernelMode, FALSE, nullptr);
    }

    // Waits until every transfer has ended by itself (removal).
    void WaitAllEnded() { KeWaitForSingleObject(&m_allStopped, Executive, KernelMode, FALSE, nullptr); }

    LONG Pending() const { return m_pending.load(); }
    unsigned Completions() const { return m_completions.load(); }
    std::vector<NTSTATUS> TerminalStatuses() const {
        std::lock_guard lock(m_lock);
        return m_terminal;
    }
    std::vector<NTSTATUS> Statuses() const {
        std::lock_guard lock(m_lock);
        return m_statuses;
    }
    // Every IRQL a completion routine ran at.
    std::vector<KIRQL> Irqls() const {
        std::lock_guard lock(m_lock);
        return m_irqls;
    }

  private:
    struct Entry {
        StreamRing* ring = nullptr;
        IRP* irp = nullptr;
        std::vector<std::uint8_t> buffer;
        std::vector<URB> urbStorage;
        URB* Urb() { return urbStorage.data(); }
    };

    // Only these four statuses retire a transfer; every other status, including per-packet errors,
    // leads to a resubmit.
    static bool Terminal(NTSTATUS status) {
        return status == STATUS_UNSUCCESSFUL || status == STATUS_NO_SUCH_DEVICE ||
               status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED;
    }

    void BuildUrb(Entry& entry) {
        URB* urb = entry.Urb();
        // The whole storage is zeroed, so no status, length or StartFrame from the previous
        // completion survives into the next request.
        std::fill(reinterpret_cast<std::uint8_t*>(urb),
                  reinterpret_cast<std::uint8_t*>(urb) + entry.urbStorage.size() * sizeof(URB), 0);
        if (m_isochronous) {
            _URB_ISOCH_TRANSFER& request = urb->UrbIsochronousTransfer;
            request.Hdr.Length = static_cast<USHORT>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                                                     m_packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
            request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
            request.PipeHandle = m_pipe.PipeHandle;
            request.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;
            request.TransferBuffer = entry.buffer.data();
            request.TransferBufferLength = m_length;
            request.NumberOfPackets = m_packets;
            for (ULONG i = 0; i < m_packets; ++i) {
                // Packet i starts at i times the maximum packet size; the stack fills in each
                // received Length and Status.
                request.IsoPacket[i].Offset = i * m_pipe.MaximumPacketSize;
            }
        } else {
            _URB_BULK_OR_INTERRUPT_TRANSFER& request = urb->UrbBulkOrInterruptTransfer;
            request.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
            request.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
            request.PipeHandle = m_pipe.PipeHandle;
            request.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
            request.TransferBuffer = entry.buffer.data();
            request.TransferBufferLength = m_length;
        }
    }

    void Submit(Entry& entry) {
        BuildUrb(entry);
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(entry.irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = entry.Urb();
        // The routine is called on success, error and cancel alike, so every outcome passes
        // through OnComplete.
        IoSetCompletionRoutine(entry.irp, &StreamRing::OnComplete, &entry, TRUE, TRUE, TRUE);
        IoCallDriver(m_lower, entry.irp);
    }

    // Runs where the USB stack completes the transfer; it only parses and re-submits.
    static NTSTATUS OnComplete(DEVICE_OBJECT*, IRP* irp, PVOID context) {
        auto& entry = *static_cast<Entry*>(context);
        StreamRing& ring = *entry.ring;
        const NTSTATUS status = irp->IoStatus.Status;
        {
            std::lock_guard lock(ring.m_lock);
            ring.m_irqls.push_back(KeGetCurrentIrql());
            ring.m_statuses.push_back(status);
            if (Terminal(status)) {
                ring.m_terminal.push_back(status);
            }
        }
        if (Terminal(status)) {
            if (ring.m_pending.fetch_sub(1) == 1) {
                KeSetEvent(&ring.m_allStopped, IO_NO_INCREMENT, FALSE);
            }
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        URB* urb = entry.Urb();
        if (ring.m_isochronous) {
            const _URB_ISOCH_TRANSFER& request = urb->UrbIsochronousTransfer;
            // Packets are bounded by both the URB's count and the ring's own count, and each
            // length is clamped to the buffer left past its offset.
            for (ULONG i = 0; i < request.NumberOfPackets && i < ring.m_packets; ++i) {
                const ULONG offset = i * ring.m_pipe.MaximumPacketSize;
                const ULONG length = std::min(request.IsoPacket[i].Length, ring.m_length - offset);
                ring.m_sink({std::span(entry.buffer.data() + offset, length), request.StartFrame, i,
                             request.IsoPacket[i].Status});
            }
        } else {
            // For bulk and interrupt, the completed URB's TransferBufferLength is the byte count
            // received; it is reported as one packet with frame and index 0.
            const ULONG length =
                std::min(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, ring.m_length);
            ring.m_sink({std::span(entry.buffer.data(), length), 0, 0, urb->UrbHeader.Status});
        }
        ring.m_completions.fetch_add(1);
        ring.Submit(entry);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    DEVICE_OBJECT* m_lower;
    USBD_PIPE_INFORMATION m_pipe;
    ULONG m_packets;
    ULONG m_length = 0;
    bool m_isochronous = true;
    Sink m_sink;
    std::vector<std::unique_ptr<Entry>> m_entries;
    // m_pending counts entries that have not yet ended with a terminal status.
    std::atomic<LONG> m_pending{0};
    std::atomic<unsigned> m_completions{0};
    KEVENT m_allStopped;
    mutable std::mutex m_lock;
    std::vector<NTSTATUS> m_terminal;
    std::vector<NTSTATUS> m_statuses;
    std::vector<KIRQL> m_irqls;
};

}  // namespace kv::usb::test
