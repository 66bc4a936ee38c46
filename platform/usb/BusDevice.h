// The USB stack's record of one device, behind its physical device object: it dispatches the
// requests sent to the object, keeps the selected configuration's pipe table, the requests the
// device left unanswered and the idle notification.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/kernel/Io.h"
#include "platform/usb/Backend.h"
#include "platform/usb/HostController.h"
#include "platform/usb/PipeTable.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbIoctl.h"

namespace kv::usb {

class BusDevice {
  public:
    BusDevice(DEVICE_OBJECT* self, std::shared_ptr<Backend> backend);
    ~BusDevice();
    BusDevice(const BusDevice&) = delete;
    BusDevice& operator=(const BusDevice&) = delete;

    static BusDevice* From(DEVICE_OBJECT* deviceObject);
    static NTSTATUS DispatchRequest(DEVICE_OBJECT* deviceObject, IRP* irp);

    // Completes what is still pending and stops the worker; the object is then idle for good.
    void Shutdown();

  private:
    enum class PendingKind { Urb, Idle };
    struct Pending {
        IRP* irp;
        URB* urb;
        PendingKind kind;
    };
    // A control transfer as the USB stack reports it: a final status pair, or still outstanding.
    struct TransferOutcome {
        bool answered = true;
        USBD_STATUS usbdStatus = USBD_STATUS_SUCCESS;
        NTSTATUS status = STATUS_SUCCESS;
        std::size_t bytes = 0;
    };

    NTSTATUS Dispatch(IRP* irp);
    NTSTATUS InternalDeviceControl(IRP* irp, IO_STACK_LOCATION* stack);
    NTSTATUS GetControllerName(IRP* irp, IO_STACK_LOCATION* stack);
    NTSTATUS SubmitIdleNotification(IRP* irp, IO_STACK_LOCATION* stack);
    NTSTATUS SetPower(IRP* irp, IO_STACK_LOCATION* stack);

    // URB functions (UrbRequests.cpp).
    NTSTATUS SubmitUrb(IRP* irp, URB* urb);
    NTSTATUS GetDescriptor(IRP* irp, URB* urb);
    NTSTATUS VendorOrClassRequest(IRP* irp, URB* urb);
    NTSTATUS SelectConfiguration(IRP* irp, URB* urb);
    NTSTATUS Unconfigure(IRP* irp, URB* urb);
    NTSTATUS SelectInterface(IRP* irp, URB* urb);
    NTSTATUS ResetPipe(IRP* irp, URB* urb);
    NTSTATUS AbortPipe(IRP* irp, URB* urb);
    NTSTATUS StreamTransfer(IRP* irp, URB* urb);
    static void StreamCancelRoutine(DEVICE_OBJECT* deviceObject, IRP* irp);
    TransferOutcome Transfer(const SetupPacket& setup, std::span<std::uint8_t> data);
    NTSTATUS Finish(IRP* irp, URB* urb, const TransferOutcome& outcome);

    NTSTATUS Complete(IRP* irp, URB* urb, USBD_STATUS usbdStatus, NTSTATUS status, ULONG_PTR information = 0);
    // Keeps the request pending with a cancel routine. An idle notification is refused with
    // STATUS_DEVICE_BUSY while another one is pending.
    NTSTATUS Pend(IRP* irp, URB* urb, PendingKind kind, const USB_IDLE_CALLBACK_INFO* idle = nullptr);
    static void CancelRoutine(DEVICE_OBJECT* deviceObject, IRP* irp);
    void Cancel(IRP* irp);
    // Takes the pending requests of `kind` (all when empty) whose cancel routine this thread
    // could clear; the others are being cancelled and leave by themselves. Call with m_lock held.
    std::vector<Pending> TakePendingLocked(std::unique_lock<std::mutex>& lock, const PendingKind* kind);
    void ForgetLocked(const Pending& entry);

    // Idle notification worker.
    void IdleWorker();
    bool DeviceQuietLocked() const;

    DEVICE_OBJECT* m_self;
    std::shared_ptr<Backend> m_backend;

    // One control transfer at a time on the default pipe.
    std::mutex m_controlPipe;

    std::mutex m_lock;
    std::condition_variable m_changed;
    PipeTable m_pipes;
    std::list<Pending> m_pending;
    DEVICE_POWER_STATE m_powerState = PowerDeviceD0;
    LONGLONG m_lastActivity = 0;
    ULONG m_transfersInFlight = 0;
    IRP* m_idleIrp = nullptr;
    USB_IDLE_CALLBACK_INFO m_idleCallback{};
    bool m_idleCallbackDone = false;
    bool m_idleCallbackRunning = false;
    bool m_quit = false;
    std::thread m_idleWorker;
    // Streaming transfers; after the members its callback touches.
    HostController m_host;
};

}  // namespace kv::usb
