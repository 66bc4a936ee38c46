/*
 * Serves streaming IN transfers on a private thread that walks bus time one microframe at a time.
 * Submit checks a bulk, interrupt or isochronous URB against its endpoint, works out how much the
 * endpoint may move per service interval, and queues it per endpoint address with the caller's
 * cancel routine. Run serves due microframes through ServeLocked and completes finished transfers
 * at DISPATCH_LEVEL after tracing each to the backend. Finished transfers wait in m_done so that
 * completion happens outside m_lock, while one whose cancel routine was already taken waits in
 * m_cancelling until Cancel completes it.
 */
#include "platform/usb/HostController.h"

#include <algorithm>
#include <cstddef>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DriverCpu.h"
#include "platform/kernel/Irql.h"
#include "platform/usb/UsbDescriptors.h"

namespace kv::usb {

namespace {

// The largest packet array a transfer may carry; more is a request no stack accepts.
constexpr ULONG kMaxIsochronousPackets = 1024;
// High-speed bulk: at most 13 packets of wMaxPacketSize fit one microframe.
constexpr ULONG kBulkPacketsPerMicroframe = 13;
// How long the thread sleeps when it has caught up with the clock: one frame of bus time.
constexpr LONGLONG kIdleStep100ns = 8 * kMicroframe100ns;

std::uint64_t NowMicroframe() {
    return static_cast<std::uint64_t>(kv::clock::Now100ns() / kMicroframe100ns);
}

// bInterval is clamped to 1..16 and read as an exponent: 1 gives every microframe, 4 gives every
// 8th, and 0 is served like 1.
ULONG ServiceInterval(const EndpointLayout& endpoint) {
    const unsigned exponent = std::clamp<unsigned>(endpoint.interval, 1, 16) - 1;
    return 1u << exponent;
}

// Rejects tables the URB's length cannot hold. For example, with a 3000-byte buffer, offsets 0,
// 1000, 2000 pass, while 0, 0 or a final 3000 fail.
bool IsochronousRequestFits(const URB* urb) {
    const _URB_ISOCH_TRANSFER& request = urb->UrbIsochronousTransfer;
    constexpr std::size_t kPackets = offsetof(_URB_ISOCH_TRANSFER, IsoPacket);
    if (urb->UrbHeader.Length < kPackets + sizeof(USBD_ISO_PACKET_DESCRIPTOR)) {
        return false;
    }
    const ULONG count = request.NumberOfPackets;
    // The 1024 cap also keeps count times the descriptor size small enough that the length
    // comparison cannot overflow.
    if (count == 0 || count > kMaxIsochronousPackets ||
        urb->UrbHeader.Length < kPackets + count * sizeof(USBD_ISO_PACKET_DESCRIPTOR)) {
        return false;
    }
    // Offsets inside the buffer and rising, so that every packet has its own room.
    for (ULONG i = 0; i < count; ++i) {
        const ULONG offset = request.IsoPacket[i].Offset;
        if (offset >= request.TransferBufferLength || (i > 0 && offset <= request.IsoPacket[i - 1].Offset)) {
            return false;
        }
    }
    return true;
}

}  // namespace

HostController::HostController(std::shared_ptr<Backend> backend, PDRIVER_CANCEL cancelRoutine,
                               std::function<void()> onQuiet)
    : m_backend(std::move(backend)), m_cancelRoutine(cancelRoutine), m_onQuiet(std::move(onQuiet)) {
    m_thread = std::thread([this] { Run(); });
}

HostController::~HostController() {
    Shutdown();
}

// Completes in the caller's thread with no bytes reported; used before a transfer is queued and
// when one is cancelled during Submit.
NTSTATUS HostController::CompleteNow(IRP* irp, URB* urb, USBD_STATUS usbdStatus, NTSTATUS status) {
    urb->UrbHeader.Status = usbdStatus;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS HostController::Submit(IRP* irp, URB* urb, USBD_PIPE_HANDLE pipe, const EndpointLayout& endpoint) {
    const bool isochronous = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
    const std::size_t minimum =
        isochronous ? offsetof(_URB_ISOCH_TRANSFER, IsoPacket) : sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    if (urb->UrbHeader.Length < minimum) {
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    // Both transfer layouts share the leading fields.
    _URB_BULK_OR_INTERRUPT_TRANSFER& common = urb->UrbBulkOrInterruptTransfer;
    const UCHAR type = endpoint.attributes & USB_ENDPOINT_TYPE_MASK;
    // The URB function must match the endpoint type: an isochronous URB needs an isochronous
    // endpoint, the bulk-or-interrupt URB takes either of those two.
    const bool typeFits = isochronous
                              ? type == USB_ENDPOINT_TYPE_ISOCHRONOUS
                              : (type == USB_ENDPOINT_TYPE_BULK || type == USB_ENDPOINT_TYPE_INTERRUPT);
    // Only IN transfers into a plain buffer are carried; the device's streams all flow in.
    if (!typeFits || (endpoint.address & 0x80) == 0 ||
        (common.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0 || common.TransferBuffer == nullptr ||
        common.TransferBufferLength == 0 || (isochronous && !IsochronousRequestFits(urb))) {
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    Transfer transfer;
    transfer.irp = irp;
    transfer.urb = urb;
    transfer.pipe = pipe;
    transfer.endpoint = endpoint.address;
    transfer.isochronous = isochronous;
    if (isochronous) {
        transfer.bytesPerInterval = UsbEndpointPayload(endpoint.maxPacketSize);
        transfer.interval = ServiceInterval(endpoint);
        _URB_ISOCH_TRANSFER& request = urb->UrbIsochronousTransfer;
        // Outputs are reset before queuing so each packet starts empty and successful, and
        // ErrorCount counts only this transfer.
        request.ErrorCount = 0;
        for (ULONG i = 0; i < request.NumberOfPackets; ++i) {
            request.IsoPacket[i].Length = 0;
            request.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        }
    } else if (type == USB_ENDPOINT_TYPE_INTERRUPT) {
        transfer.bytesPerInterval = UsbEndpointPayload(endpoint.maxPacketSize);
        transfer.interval = ServiceInterval(endpoint);
    } else {
        // Bulk moves up to 13 packets per microframe, using the low 11 bits of wMaxPacketSize: a
        // 512-byte endpoint gives 6656 bytes per microframe.
        transfer.bytesPerInterval = (endpoint.maxPacketSize & 0x07FF) * kBulkPacketsPerMicroframe;
    }
    if (transfer.bytesPerInterval == 0) {
        // A pipe of a zero-bandwidth setting moves nothing, ever.
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    bool cancelled = false;
    bool gone = false;
    {
        std::lock_guard lock(m_lock);
        // Once quitting or the device is gone, the transfer fails with USBD_STATUS_DEVICE_GONE
        // instead of being queued.
        if (m_gone || m_quit) {
            gone = true;
        } else {
            urb->UrbHeader.Status = USBD_STATUS_PENDING;
            IoMarkIrpPending(irp);
            // An idle schedule restarts at the next microframe rather than serving the gap: with
            // m_nextMicroframe 100 and the clock at 250, serving resumes at 251; a schedule
            // already at 300 stays there.
            if (!AnyQueuedLocked()) {
                m_nextMicroframe = std::max(m_nextMicroframe, NowMicroframe() + 1);
            }
            m_queues[transfer.endpoint].push_back(transfer);
            ++m_queued;
            IoSetCancelRoutine(irp, m_cancelRoutine);
            // Cancelled before its routine was set: undone here if this thread clears the routine
            // again, else left queued for Cancel.
            if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                m_queues[transfer.endpoint].pop_back();
                --m_queued;
                cancelled = true;
            }
            m_changed.notify_all();
        }
    }
    if (gone) {
        return CompleteNow(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (cancelled) {
        CompleteNow(irp, urb, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    }
    return STATUS_PENDING;
}

// A transfer still queued moves to m_cancelling, where FinishLocked also leaves those that lost
// the race for the routine; either way it is taken from there and completed as cancelled with the
// bytes received so far.
void HostController::Cancel(IRP* irp) {
    std::unique_lock lock(m_lock);
    for (auto& [address, queue] : m_queues) {
        auto found =
            std::find_if(queue.begin(), queue.end(), [&](const Transfer& t) { return t.irp == irp; });
        if (found != queue.end()) {
            Transfer transfer = *found;
            queue.erase(found);
            --m_queued;
            // The cancel routine was taken by IoCancelIrp, so this finish completes it.
            m_cancelling.push_back(transfer);
            break;
        }
    }
    auto found = std::find_if(m_cancelling.begin(), m_cancelling.end(),
                              [&](const Transfer& t) { return t.irp == irp; });
    if (found == m_cancelling.end()) {
        return;
    }
    Transfer transfer = *found;
    m_cancelling.erase(found);
    m_changed.notify_all();
    if (transfer.isochronous) {
        transfer.urb->UrbIsochronousTransfer.TransferBufferLength = transfer.received;
    } else {
        transfer.urb->UrbBulkOrInterruptTransfer.TransferBufferLength = transfer.received;
    }
    transfer.urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    transfer.irp->IoStatus.Status = STATUS_CANCELLED;
    transfer.irp->IoStatus.Information = 0;
    Done done{transfer.irp,
              {transfer.isochronous, transfer.endpoint,
               transfer.isochronous ? transfer.urb->UrbIsochronousTransfer.NumberOfPackets : 0,
               transfer.received, USBD_STATUS_CANCELED}};
    // Once Run has set m_stopped nothing drains m_done, so the request is completed on this thread
    // instead.
    if (!m_stopped) {
        // Completion belongs to the controller's thread, at DISPATCH_LEVEL like every other.
        m_done.push_back(done);
        m_changed.notify_all();
        return;
    }
    lock.unlock();
    std::vector<Done> now{done};
    CompleteDone(std::move(now));
}

// Finishes each transfer of the given pipes as cancelled while keeping the rest of every queue in
// order; the finished ones complete on Run's thread, or through Cancel if their routine is already
// taken.
void HostController::AbortPipes(const std::vector<USBD_PIPE_HANDLE>& pipes) {
    std::lock_guard lock(m_lock);
    for (auto& [address, queue] : m_queues) {
        std::deque<Transfer> keep;
        for (Transfer& transfer : queue) {
            if (std::find(pipes.begin(), pipes.end(), transfer.pipe) != pipes.end()) {
                --m_queued;
                FinishLocked(transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            } else {
                keep.push_back(transfer);
            }
        }
        queue = std::move(keep);
    }
    m_changed.notify_all();
}

// The join returns after Run has failed every queued transfer. A second call, as from the
// destructor after an explicit one, finds the thread already joined and only repeats the wait.
void HostController::Shutdown() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Cancellations under way finish through their cancel routine.
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_cancelling.empty(); });
}

std::size_t HostController::Queued() const {
    std::lock_guard lock(m_lock);
    return m_queued;
}

bool HostController::AnyQueuedLocked() const {
    return m_queued != 0;
}

// Writes the bytes received, and for isochronous transfers the error count, into the URB before
// deciding who completes it.
void HostController::FinishLocked(Transfer transfer, USBD_STATUS usbdStatus, NTSTATUS status) {
    URB* urb = transfer.urb;
    ULONG packets = 0;
    if (transfer.isochronous) {
        urb->UrbIsochronousTransfer.TransferBufferLength = transfer.received;
        urb->UrbIsochronousTransfer.ErrorCount = transfer.errors;
        packets = urb->UrbIsochronousTransfer.NumberOfPackets;
    } else {
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = transfer.received;
    }
    if (IoSetCancelRoutine(transfer.irp, nullptr) == nullptr) {
        // IoCancelIrp holds the routine and is about to call it: the cancellation completes it.
        m_cancelling.push_back(transfer);
        return;
    }
    urb->UrbHeader.Status = usbdStatus;
    transfer.irp->IoStatus.Status = status;
    transfer.irp->IoStatus.Information = 0;
    m_done.push_back(Done{transfer.irp,
                          {transfer.isochronous, transfer.endpoint, packets, transfer.received, usbdStatus}});
}

void HostController::FinishAllLocked(USBD_STATUS usbdStatus, NTSTATUS status) {
    for (auto& [address, queue] : m_queues) {
        for (Transfer& transfer : queue) {
            FinishLocked(transfer, usbdStatus, status);
        }
        queue.clear();
    }
    m_queued = 0;
}

// Raises to DISPATCH_LEVEL for the whole batch and restores the caller's level after, so
// completion routines always run at DISPATCH_LEVEL here.
void HostController::CompleteDone(std::vector<Done> done) {
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (Done& entry : done) {
        // Traced before the completion: the routine may re-use the URB at once.
        m_backend->TransferCompleted(entry.record);
        const kv::cpu::DriverCallScope driverTime;
        IoCompleteRequest(entry.irp, IO_NO_INCREMENT);
    }
    KeLowerIrql(old);
}

void HostController::Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        // Finished transfers are completed before anything else, outside the lock, so a completion
        // routine can resubmit before the schedule moves on.
        if (!m_done.empty()) {
            std::vector<Done> done = std::move(m_done);
            m_done.clear();
            lock.unlock();
            CompleteDone(std::move(done));
            lock.lock();
            // m_onQuiet runs only when the queue is empty after completions, and without m_lock:
            // the BusDevice callback takes that device's lock, under which it calls Queued, so
            // holding m_lock here could deadlock.
            if (m_queued == 0 && m_onQuiet) {
                lock.unlock();
                m_onQuiet();
                lock.lock();
            }
            m_changed.notify_all();
            continue;
        }
        if (m_quit) {
            break;
        }
        if (m_queued == 0) {
            m_changed.wait(lock);
            continue;
        }
        const std::uint64_t now = NowMicroframe();
        // Ahead of the clock, the thread sleeps one frame (8 microframes) and rechecks; a new
        // submission or quit wakes it sooner.
        if (m_nextMicroframe > now) {
            m_changed.wait_for(lock, kv::clock::ToReal(kIdleStep100ns));
            continue;
        }
        // A late thread serves every microframe it missed, however far behind: a bus fills the
        // transfers it has queued whatever the CPU does, so data is lost only while none is queued
        // (Submit then starts the schedule at the present).
        // Microframes in order until one completes a transfer, so that its completion routine
        // re-submits before the endpoint's next interval.
        while (m_nextMicroframe <= now && m_done.empty() && m_queued != 0 && !m_gone) {
            ServeLocked(m_nextMicroframe++);
        }
    }
    // After the loop, everything still queued fails with USBD_STATUS_DEVICE_GONE, and m_stopped,
    // set under the lock, makes any later Cancel complete on its own thread.
    FinishAllLocked(USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    m_stopped = true;
    std::vector<Done> done = std::move(m_done);
    m_done.clear();
    lock.unlock();
    CompleteDone(std::move(done));
}

}  // namespace kv::usb
