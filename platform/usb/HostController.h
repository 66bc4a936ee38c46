// The host controller's schedule for the streaming pipes of one device: isochronous and bulk (or
// interrupt) IN transfers queued per endpoint and served one service interval at a time on bus
// time taken from the platform clock (8000 microframes per platform second).
//
// What it enforces, as the hardware does:
//   - an isochronous packet carries at most the endpoint's bytes per interval (wMaxPacketSize
//     times its transactions per microframe) and no more than its packet's room in the buffer;
//     the device's excess is an overrun (USBD_STATUS_DATA_OVERRUN on that packet);
//   - a bulk transfer moves at most 13 packets of wMaxPacketSize per microframe and ends at the
//     device's short packet or when its buffer is full;
//   - one packet per service interval (2^(bInterval-1) microframes for isochronous and interrupt
//     endpoints, every microframe for bulk); an interval with no transfer waiting on the endpoint
//     is not asked for, and the device's data of that interval is lost;
//   - transfers on one endpoint run in submission order (USBD_START_ISO_TRANSFER_ASAP: right after
//     the previous one, or at the next microframe when none is queued).
//
// Completion runs on the controller's own thread at DISPATCH_LEVEL, through the completion
// routines of the request packet as IoCompleteRequest calls them; a routine may re-submit the same
// packet, which is queued before the next microframe is served. Statuses:
//   - success: STATUS_SUCCESS; per isochronous packet Length and Status as received, ErrorCount
//     the packets in error; TransferBufferLength the bytes received;
//   - every isochronous packet in error, or a halted endpoint: STATUS_DEVICE_DATA_ERROR with
//     USBD_STATUS_ISOCH_REQUEST_FAILED or USBD_STATUS_STALL_PID (the data path goes on: a driver
//     re-submits and resets the pipe when it sees fit);
//   - IoCancelIrp: STATUS_CANCELLED, USBD_STATUS_CANCELED; the cancel flag stays set on the packet,
//     so a packet cancelled while its completion routine runs is cancelled again when re-submitted;
//   - the device left the bus, or its device object is deleted: STATUS_DEVICE_NOT_CONNECTED with
//     USBD_STATUS_DEVICE_GONE for every queued transfer and every later submission.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Io.h"
#include "platform/usb/Backend.h"
#include "platform/usb/PipeTable.h"
#include "platform/usb/Urb.h"

namespace kv::usb {

inline constexpr LONGLONG kMicroframe100ns = 1250;

class HostController {
  public:
    // `cancelRoutine` is what the device object installs on queued packets; it must lead to
    // Cancel(). `onQuiet` runs (on the controller's thread, no lock held) whenever the last
    // queued transfer has completed.
    HostController(std::shared_ptr<Backend> backend, PDRIVER_CANCEL cancelRoutine,
                   std::function<void()> onQuiet);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Queues the transfer URB (URB_FUNCTION_ISOCH_TRANSFER or URB_FUNCTION_BULK_OR_INTERRUPT_
    // TRANSFER) on the pipe `pipe` of `endpoint`; STATUS_PENDING, or the status it completed with
    // when the request itself is wrong (checked against the URB's own length and buffer).
    NTSTATUS Submit(IRP* irp, URB* urb, USBD_PIPE_HANDLE pipe, const EndpointLayout& endpoint);
    // Cancels what is queued on these pipes (an interface changed its setting).
    void AbortPipes(const std::vector<USBD_PIPE_HANDLE>& pipes);
    // Completes every queued transfer with STATUS_DEVICE_NOT_CONNECTED and stops the thread.
    void Shutdown();
    // Transfers queued and not yet completed.
    std::size_t Queued() const;
    // The cancel routine's work: completes `irp` with STATUS_CANCELLED if it is queued here.
    void Cancel(IRP* irp);

  private:
    struct Transfer {
        IRP* irp = nullptr;
        URB* urb = nullptr;
        USBD_PIPE_HANDLE pipe = nullptr;
        UCHAR endpoint = 0;
        bool isochronous = true;
        ULONG bytesPerInterval = 0;
        ULONG interval = 1;  // microframes between service opportunities
        ULONG nextPacket = 0;
        ULONG received = 0;
        ULONG errors = 0;
        bool started = false;
    };
    struct Done {
        IRP* irp;
        CompletedTransfer record;
    };

    void Run();
    // Serves one microframe on every endpoint with a transfer waiting. Lock held.
    void ServeLocked(std::uint64_t microframe);
    void ServeIsochronousLocked(Transfer& transfer, std::uint64_t microframe, bool& finished);
    void ServeBulkLocked(Transfer& transfer, std::uint64_t microframe, bool& finished);
    // Moves a transfer to the done list with its final status (or leaves it to a cancellation
    // already under way). Lock held.
    void FinishLocked(Transfer transfer, USBD_STATUS usbdStatus, NTSTATUS status);
    void FinishAllLocked(USBD_STATUS usbdStatus, NTSTATUS status);
    void CompleteDone(std::vector<Done> done);
    static NTSTATUS CompleteNow(IRP* irp, URB* urb, USBD_STATUS usbdStatus, NTSTATUS status);
    bool AnyQueuedLocked() const;

    std::shared_ptr<Backend> m_backend;
    PDRIVER_CANCEL m_cancelRoutine;
    std::function<void()> m_onQuiet;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<UCHAR, std::deque<Transfer>> m_queues;
    // Finished while a cancellation was under way: the cancel routine completes them.
    std::list<Transfer> m_cancelling;
    std::vector<Done> m_done;
    std::uint64_t m_nextMicroframe = 0;
    std::size_t m_queued = 0;
    bool m_gone = false;
    bool m_quit = false;
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace kv::usb
