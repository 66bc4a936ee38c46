/*
 * Serves the requests sent to one USB device's physical device object. Internal device controls
 * are routed by control code, the controller-name query is answered from the backend, and power
 * requests track the device power state. Requests left waiting, the single idle notification among
 * them, sit in m_pending with CancelRoutine set, and whoever clears that routine completes the
 * request; a routine already taken leaves the request to Cancel. A worker thread calls the idle
 * callback once per notification after the device stays quiet for kIdleDelay100ns. Shutdown, also
 * run by the destructor, stops the worker and the streaming controller before completing what
 * remains.
 */
#include "platform/usb/BusDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/kernel/Clock.h"
#include "platform/usb/PhysicalDevice.h"

namespace kv::usb {

namespace {

// Built once on first use; both entries lead to DispatchRequest.
DRIVER_OBJECT& UsbBusDriver() {
    static DRIVER_OBJECT driver = [] {
        DRIVER_OBJECT object{};
        object.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &BusDevice::DispatchRequest;
        object.MajorFunction[IRP_MJ_POWER] = &BusDevice::DispatchRequest;
        return object;
    }();
    return driver;
}

// The usable length of a controller-name buffer travels in Argument2, beside the control code.
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) >=
                  offsetof(IO_STACK_LOCATION, Parameters.Others.Argument2) + sizeof(PVOID),
              "the control code must not share storage with Argument2");

}  // namespace

// m_host is built after every member its callback touches; the callback restamps m_lastActivity
// whenever the controller's queue drains, and the worker starts only once all members exist.
BusDevice::BusDevice(DEVICE_OBJECT* self, std::shared_ptr<Backend> backend)
    : m_self(self),
      m_backend(std::move(backend)),
      m_lastActivity(kv::clock::Now100ns()),
      m_host(m_backend, &BusDevice::StreamCancelRoutine, [this] {
          std::lock_guard lock(m_lock);
          m_lastActivity = kv::clock::Now100ns();
          m_changed.notify_all();
      }) {
    m_idleWorker = std::thread([this] { IdleWorker(); });
}

BusDevice::~BusDevice() {
    Shutdown();
}

BusDevice* BusDevice::From(DEVICE_OBJECT* deviceObject) {
    return deviceObject != nullptr ? static_cast<BusDevice*>(deviceObject->DeviceExtension) : nullptr;
}

NTSTATUS BusDevice::DispatchRequest(DEVICE_OBJECT* deviceObject, IRP* irp) {
    return From(deviceObject)->Dispatch(irp);
}

// The order matters: the worker stops first so no idle callback can start, then the host
// controller fails its streaming transfers, and only then are the pending requests whose cancel
// routine this thread clears completed with USBD_STATUS_DEVICE_GONE, outside the lock.
void BusDevice::Shutdown() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        m_changed.notify_all();
    }
    if (m_idleWorker.joinable()) {
        m_idleWorker.join();
    }
    m_host.Shutdown();
    std::vector<Pending> taken;
    {
        std::unique_lock lock(m_lock);
        taken = TakePendingLocked(lock, nullptr);
    }
    for (const Pending& entry : taken) {
        Complete(entry.irp, entry.urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    // Requests whose cancellation is under way leave through the cancel routine.
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_pending.empty(); });
}

NTSTATUS BusDevice::Dispatch(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    bool deleted = false;
    {
        std::lock_guard lock(m_lock);
        // A request arriving once Shutdown has begun is completed with STATUS_DEVICE_NOT_CONNECTED
        // and no URB status.
        deleted = m_quit;
    }
    if (deleted) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_DEVICE_NOT_CONNECTED);
    }
    switch (stack->MajorFunction) {
        case IRP_MJ_INTERNAL_DEVICE_CONTROL:
            return InternalDeviceControl(irp, stack);
        case IRP_MJ_POWER:
            return SetPower(irp, stack);
        default:
            return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS BusDevice::InternalDeviceControl(IRP* irp, IO_STACK_LOCATION* stack) {
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            return SubmitUrb(irp, static_cast<URB*>(stack->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME:
            return GetControllerName(irp, stack);
        case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION:
            return SubmitIdleNotification(irp, stack);
        default:
            return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Argument2 carries the buffer's usable bytes; a missing buffer, one too small for ActualLength,
// or an unknown name fails the request with nothing written.
NTSTATUS BusDevice::GetControllerName(IRP* irp, IO_STACK_LOCATION* stack) {
    auto* name = static_cast<USB_HUB_NAME*>(stack->Parameters.Others.Argument1);
    if (name == nullptr) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_INVALID_PARAMETER);
    }
    const auto usable = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(stack->Parameters.Others.Argument2));
    if (usable < sizeof(ULONG)) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_BUFFER_TOO_SMALL);
    }
    const std::u16string text = m_backend->HostControllerName();
    if (text.empty()) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_UNSUCCESSFUL);
    }
    // room counts the whole WCHARs that fit after HubName. For example, with room 5 a 3-character
    // name is copied with a terminator, while a 5-character name fills the room and is cut off
    // without one.
    const std::size_t room = (usable - offsetof(USB_HUB_NAME, HubName)) / sizeof(WCHAR);
    const std::size_t copied = std::min(text.size(), room);
    auto* characters = reinterpret_cast<UCHAR*>(name) + offsetof(USB_HUB_NAME, HubName);
    std::memcpy(characters, text.data(), copied * sizeof(WCHAR));
    std::size_t written = offsetof(USB_HUB_NAME, HubName) + copied * sizeof(WCHAR);
    if (copied < room) {
        std::memset(characters + copied * sizeof(WCHAR), 0, sizeof(WCHAR));
        written += sizeof(WCHAR);
    }
    // ActualLength always gives the full name plus terminator, so a cut name reports more than was
    // written and the caller can retry with a larger buffer.
    name->ActualLength =
        static_cast<ULONG>(offsetof(USB_HUB_NAME, HubName) + (text.size() + 1) * sizeof(WCHAR));
    return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_SUCCESS, written);
}

NTSTATUS BusDevice::SubmitIdleNotification(IRP* irp, IO_STACK_LOCATION* stack) {
    const auto* callback =
        static_cast<const USB_IDLE_CALLBACK_INFO*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    if (callback == nullptr ||
        stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USB_IDLE_CALLBACK_INFO) ||
        callback->IdleCallback == nullptr) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_INVALID_PARAMETER);
    }
    return Pend(irp, nullptr, PendingKind::Idle, callback);
}

NTSTATUS BusDevice::SetPower(IRP* irp, IO_STACK_LOCATION* stack) {
    // Only a device power change is tracked; a return to D0 from any other state ends the idle
    // notification with STATUS_CANCELLED, completed after the lock is released.
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        std::vector<Pending> taken;
        {
            std::unique_lock lock(m_lock);
            const DEVICE_POWER_STATE from = m_powerState;
            m_powerState = stack->Parameters.Power.State.DeviceState;
            if (m_powerState == PowerDeviceD0 && from != PowerDeviceD0) {
                const PendingKind idle = PendingKind::Idle;
                taken = TakePendingLocked(lock, &idle);
            }
        }
        for (const Pending& entry : taken) {
            Complete(entry.irp, nullptr, USBD_STATUS_SUCCESS, STATUS_CANCELLED);
        }
    }
    // Every power request, whatever its minor function, is completed successfully.
    return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

NTSTATUS BusDevice::Complete(IRP* irp, URB* urb, USBD_STATUS usbdStatus, NTSTATUS status,
                             ULONG_PTR information) {
    if (urb != nullptr) {
        urb->UrbHeader.Status = usbdStatus;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusDevice::Pend(IRP* irp, URB* urb, PendingKind kind, const USB_IDLE_CALLBACK_INFO* idle) {
    bool busy = false;
    bool cancelled = false;
    {
        std::lock_guard lock(m_lock);
        if (kind == PendingKind::Idle && m_idleIrp != nullptr) {
            busy = true;
        } else {
            if (kind == PendingKind::Idle) {
                m_idleIrp = irp;
                m_idleCallback = *idle;
                // Clearing m_idleCallbackDone lets the worker call this notification's callback
                // once.
                m_idleCallbackDone = false;
            }
            IoMarkIrpPending(irp);
            if (urb != nullptr) {
                urb->UrbHeader.Status = USBD_STATUS_PENDING;
            }
            m_pending.push_back(Pending{irp, urb, kind});
            // Set under the lock so that a shutdown never finds the entry without its routine.
            IoSetCancelRoutine(irp, &BusDevice::CancelRoutine);
            // Cancelled before the routine was set: if this thread clears it again, the entry is
            // undone here; if IoCancelIrp already holds it, the entry stays for Cancel.
            if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                ForgetLocked(m_pending.back());
                m_pending.pop_back();
                cancelled = true;
            }
            m_changed.notify_all();
        }
    }
    // Completion runs outside the lock: a completion routine may send the next request at once.
    if (busy) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_DEVICE_BUSY);
    }
    if (cancelled) {
        Complete(irp, urb, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    }
    // STATUS_PENDING even when cancelled here, because the request was already marked pending.
    return STATUS_PENDING;
}

void BusDevice::CancelRoutine(DEVICE_OBJECT* deviceObject, IRP* irp) {
    From(deviceObject)->Cancel(irp);
}

// Runs once IoCancelIrp has taken the routine; the entry is removed and completed with
// USBD_STATUS_CANCELED outside the lock.
void BusDevice::Cancel(IRP* irp) {
    std::unique_lock lock(m_lock);
    auto isThis = [&](const Pending& entry) { return entry.irp == irp; };
    auto found = std::find_if(m_pending.begin(), m_pending.end(), isThis);
    if (found == m_pending.end()) {
        return;
    }
    if (found->kind == PendingKind::Idle) {
        // The callback may still use what the request's completion frees.
        m_changed.wait(lock, [&] { return !m_idleCallbackRunning; });
        // The wait released the lock, so the entry is looked up again.
        found = std::find_if(m_pending.begin(), m_pending.end(), isThis);
    }
    const Pending entry = *found;
    m_pending.erase(found);
    ForgetLocked(entry);
    m_changed.notify_all();
    lock.unlock();
    Complete(entry.irp, entry.urb, USBD_STATUS_CANCELED, STATUS_CANCELLED);
}

// Clearing each cancel routine decides ownership: a request whose routine is already gone belongs
// to Cancel and stays in m_pending, where Shutdown's final wait sees it leave.
std::vector<BusDevice::Pending> BusDevice::TakePendingLocked(std::unique_lock<std::mutex>& lock,
                                                             const PendingKind* kind) {
    // Waits out a running idle callback before any idle request can be completed.
    m_changed.wait(lock, [&] { return !m_idleCallbackRunning; });
    std::vector<Pending> taken;
    for (auto entry = m_pending.begin(); entry != m_pending.end();) {
        if ((kind == nullptr || entry->kind == *kind) && IoSetCancelRoutine(entry->irp, nullptr) != nullptr) {
            taken.push_back(*entry);
            ForgetLocked(*entry);
            entry = m_pending.erase(entry);
        } else {
            ++entry;
        }
    }
    m_changed.notify_all();
    return taken;
}

// Any request leaving m_pending restarts the idle countdown by restamping m_lastActivity.
void BusDevice::ForgetLocked(const Pending& entry) {
    if (entry.kind == PendingKind::Idle && m_idleIrp == entry.irp) {
        m_idleIrp = nullptr;
    }
    m_lastActivity = kv::clock::Now100ns();
}

// Quiet means m_transfersInFlight is zero, no streaming transfer is queued and no URB is left
// pending. m_host.Queued takes the controller's own lock while m_lock is held.
bool BusDevice::DeviceQuietLocked() const {
    if (m_transfersInFlight != 0 || m_host.Queued() != 0) {
        return false;
    }
    return std::none_of(m_pending.begin(), m_pending.end(),
                        [](const Pending& entry) { return entry.kind == PendingKind::Urb; });
}

// Waits for a pending notification whose callback has not run and a quiet device, then for
// kIdleDelay100ns past m_lastActivity; every wake re-checks all of it, since activity may move the
// deadline.
void BusDevice::IdleWorker() {
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        if (m_idleIrp == nullptr || m_idleCallbackDone || !DeviceQuietLocked()) {
            m_changed.wait(lock);
            continue;
        }
        const LONGLONG due = m_lastActivity + kIdleDelay100ns;
        const LONGLONG now = kv::clock::Now100ns();
        if (now < due) {
            m_changed.wait_for(lock, kv::clock::ToReal(due - now));
            continue;
        }
        // The callback is copied and marked done and running before the lock is released, so
        // Cancel and TakePendingLocked wait for it and it runs once per notification.
        const USB_IDLE_CALLBACK_INFO callback = m_idleCallback;
        m_idleCallbackDone = true;
        m_idleCallbackRunning = true;
        lock.unlock();
        callback.IdleCallback(callback.IdleContext);
        lock.lock();
        m_idleCallbackRunning = false;
        m_changed.notify_all();
    }
}

// A null backend yields no object; the device object and its BusDevice are freed together by
// DeletePhysicalDeviceObject.
DEVICE_OBJECT* CreatePhysicalDeviceObject(std::shared_ptr<Backend> backend, const std::string& instanceId) {
    if (backend == nullptr) {
        return nullptr;
    }
    auto* object = new DEVICE_OBJECT{};
    object->DriverObject = &UsbBusDriver();
    object->Dispatch = &BusDevice::DispatchRequest;
    object->StackSize = 1;
    object->InstanceId = instanceId;
    object->DeviceExtension = new BusDevice(object, std::move(backend));
    return object;
}

void DeletePhysicalDeviceObject(DEVICE_OBJECT* physicalDeviceObject) {
    if (physicalDeviceObject == nullptr) {
        return;
    }
    // The BusDevice goes first: its destructor completes pending requests while the device object
    // they were sent to still exists.
    delete BusDevice::From(physicalDeviceObject);
    physicalDeviceObject->DeviceExtension = nullptr;
    delete physicalDeviceObject;
}

}  // namespace kv::usb
