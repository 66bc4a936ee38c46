// Filter interfaces, filter and pin handles, and the requests on them.
#include "platform/ks/client/KsClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/ks/DeviceHost.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/ClientHandles.h"
#include "platform/ks/client/ClientPins.h"
#include "platform/ks/client/RemoteRequests.h"

namespace kv::ks::client {

namespace {

using detail::HandleEntry;
using detail::Handles;
using detail::HandleUse;

// Lowercases byte by byte, passing each through unsigned char so std::tolower never sees a
// negative value.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The path is "\\?\", then the instance with each backslash turned to '#', then '#', the
// category's GUID text, '\' and the reference string.
std::string InterfacePath(const std::string& instance, const GUID& category, const std::string& reference) {
    std::string device = instance;
    std::replace(device.begin(), device.end(), '\\', '#');
    // Lowercasing the whole path lets OpenFilter match a path regardless of case.
    return Lower("\\\\?\\" + device + "#" + kv::guid::ToString(category) + "\\" + reference);
}

// Every interface of one device, with the factory behind each.
template <typename Visit>
void ForEachInterface(KSDEVICE* device, Visit&& visit) {
    // A device without a physical device object gets an empty instance.
    const std::string instance =
        device->PhysicalDeviceObject != nullptr ? device->PhysicalDeviceObject->InstanceId : std::string();
    for (KSFILTERFACTORY* factory : FilterFactories(device)) {
        const KSFILTER_DESCRIPTOR* descriptor = factory->FilterDescriptor;
        // A factory with no categories exposes no interface.
        if (descriptor == nullptr || descriptor->Categories == nullptr) {
            continue;
        }
        const std::string reference = FactoryReferenceString(factory);
        // Each category yields its own interface, so a factory with two categories appears twice
        // with the same reference.
        for (ULONG c = 0; c < descriptor->CategoriesCount; ++c) {
            const GUID& category = descriptor->Categories[c];
            visit(factory, FilterInterface{InterfacePath(instance, category, reference), category,
                                           Lower(reference), instance});
        }
    }
}

// Whether the pin accepts the connection's interface and medium: one it declares, or the
// standard streaming interface and any-instance medium.
bool ConnectionAccepted(const KSPIN_DESCRIPTOR& pin, const KSPIN_CONNECT& connect) {
    const auto same = [](const KSIDENTIFIER& a, const KSIDENTIFIER& b) {
        return a.Set == b.Set && a.Id == b.Id;
    };
    // Standard streaming is accepted on every pin without being declared; otherwise the pin's list
    // is searched.
    bool interfaceOk = connect.Interface.Set == KSINTERFACESETID_Standard &&
                       connect.Interface.Id == KSINTERFACE_STANDARD_STREAMING;
    for (ULONG i = 0; !interfaceOk && pin.Interfaces != nullptr && i < pin.InterfacesCount; ++i) {
        interfaceOk = same(pin.Interfaces[i], connect.Interface);
    }
    bool mediumOk =
        connect.Medium.Set == KSMEDIUMSETID_Standard && connect.Medium.Id == KSMEDIUM_TYPE_ANYINSTANCE;
    for (ULONG i = 0; !mediumOk && pin.Mediums != nullptr && i < pin.MediumsCount; ++i) {
        mediumOk = same(pin.Mediums[i], connect.Medium);
    }
    return interfaceOk && mediumOk;
}

// A property request carried by value: the value buffer is copied in and the reply copied out, so
// that the handler sees a buffer of exactly the caller's length.
NTSTATUS PropertyRequest(const HandleEntry& entry, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG* returned) {
    if (entry.pin != nullptr && detail::IsHostPinProperty(in, inLength)) {
        return detail::HostPinProperty(entry.pin, in, inLength, out, outLength, returned);
    }
    // The reply is built in a private copy of the caller's buffer. The memcpy fills it before the
    // handler reads it, and a zero length still gives a valid empty array.
    auto value = std::make_unique_for_overwrite<UCHAR[]>(outLength);
    if (outLength != 0) {
        std::memcpy(value.get(), out, outLength);
    }
    // A filter handle passes its filter; a pin handle passes only its pin.
    const NTSTATUS status = DispatchProperty(entry.pin == nullptr ? entry.filter : nullptr, entry.pin, in,
                                             inLength, value.get(), outLength, returned);
    if (status == STATUS_INVALID_HANDLE) {
        // The handle is open but its object is not: the device's removal closed it.
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // A success or STATUS_BUFFER_OVERFLOW copies back at most outLength bytes. For example,
    // *returned 40 with outLength 16 copies 16.
    if ((NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) && outLength != 0) {
        std::memcpy(out, value.get(), std::min(*returned, outLength));
    }
    return status;
}

// g_remote is guarded by g_routeLock; while it is set, the public entry points that check it
// forward to it.
std::mutex g_routeLock;
std::shared_ptr<RemoteRequests> g_remote;

// Returns a copy, so the remote stays alive for the whole call even if RouteCalls replaces it.
std::shared_ptr<RemoteRequests> Remote() {
    std::lock_guard lock(g_routeLock);
    return g_remote;
}

// The exclusive lock waits for calls in flight on this pin handle, and the closed flag turns a
// second close into nothing.
void ClosePinEntry(HandleEntry& entry) {
    std::unique_lock lock(entry.use);
    if (entry.closed) {
        return;
    }
    entry.closed = true;
    ClosePin(entry.pin);
}

}  // namespace

// Passing null returns these calls to local handling.
void RouteCalls(std::shared_ptr<RemoteRequests> remote) {
    std::lock_guard lock(g_routeLock);
    g_remote = std::move(remote);
}

// A null category lists every interface of every hosted device.
std::vector<FilterInterface> EnumerateFilters(const GUID* category) {
    if (auto remote = Remote()) {
        return remote->EnumerateFilters(category);
    }
    std::vector<FilterInterface> interfaces;
    ForEachHostedDevice([&](KSDEVICE* device) {
        ForEachInterface(device, [&](KSFILTERFACTORY*, FilterInterface found) {
            if (category == nullptr || found.Category == *category) {
                interfaces.push_back(std::move(found));
            }
        });
    });
    return interfaces;
}

NTSTATUS OpenFilter(const std::string& path, KsHandle* filter) {
    if (filter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto remote = Remote()) {
        return remote->OpenFilter(path, filter);
    }
    *filter = kInvalidKsHandle;
    const std::string wanted = Lower(path);
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    KSFILTER* opened = nullptr;
    // The open happens inside the visit, so that a removal of the device waits for it and then
    // closes the new filter with the others.
    ForEachHostedDevice([&](KSDEVICE* device) {
        ForEachInterface(device, [&](KSFILTERFACTORY* factory, const FilterInterface& found) {
            // Only the first matching path is opened. A failed create also stops later matches,
            // because status is no longer STATUS_OBJECT_NAME_NOT_FOUND.
            if (opened == nullptr && status == STATUS_OBJECT_NAME_NOT_FOUND && found.Path == wanted) {
                status = CreateFilter(device, factory, &opened);
            }
        });
    });
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Filter handles get read and write access and no parent.
    auto entry = std::make_shared<HandleEntry>();
    entry->filter = opened;
    entry->access = GENERIC_READ | GENERIC_WRITE;
    *filter = Handles().Insert(std::move(entry));
    return STATUS_SUCCESS;
}

NTSTATUS CloseHandle(KsHandle handle) {
    if (auto remote = Remote()) {
        return remote->CloseHandle(handle);
    }
    // Take withdraws the handle first, so concurrent closes cannot both proceed and new calls no
    // longer find it.
    auto entry = Handles().Take(handle);
    if (entry == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // A pin handle has no children; it is closed on its own.
    if (entry->pin != nullptr) {
        ClosePinEntry(*entry);
        return STATUS_SUCCESS;
    }
    // Calls in flight on the filter end first, so that a pin one of them creates is among the
    // children; then the pins are stopped and closed through their own handles.
    std::unique_lock lock(entry->use);
    entry->closed = true;
    for (const auto& child : Handles().TakeChildren(handle)) {
        ClosePinEntry(*child);
    }
    // The filter itself is closed last, after every child pin.
    const NTSTATUS status = CloseFilter(entry->filter);
    // A filter the device's removal already closed has nothing left to close.
    return status == STATUS_INVALID_PARAMETER ? STATUS_SUCCESS : status;
}

NTSTATUS KsDeviceIoControl(KsHandle handle, ULONG ioControlCode, const void* in, ULONG inLength, void* out,
                           ULONG outLength, ULONG* returned, KsOverlapped* overlapped) {
    if (auto remote = Remote()) {
        return remote->DeviceIoControl(handle, ioControlCode, in, inLength, out, outLength, returned,
                                       overlapped);
    }
    ULONG bytes = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // A caller without an overlapped waits here, after its hold on the handle is released, so
    // that a close from another thread can end the request.
    KsOverlapped waited;
    // The result always goes to an overlapped: the caller's, or a local one this call waits on.
    KsOverlapped* completion = overlapped != nullptr ? overlapped : &waited;
    {
        // The hold on the handle ends with this block, before any wait.
        HandleUse use(handle);
        if (!use) {
            status = STATUS_INVALID_HANDLE;
        } else if ((inLength != 0 && in == nullptr) || (outLength != 0 && out == nullptr)) {
            status = STATUS_INVALID_PARAMETER;
        } else if (ioControlCode == IOCTL_KS_PROPERTY) {
            status = PropertyRequest(*use, in, inLength, out, outLength, &bytes);
        } else if (ioControlCode == IOCTL_KS_READ_STREAM && use->pin != nullptr) {
            // Reads need GENERIC_READ in the pin handle's access mask.
            status = (use->access & GENERIC_READ) == 0
                         ? STATUS_ACCESS_DENIED
                         : detail::ReadStream(use->pin, out, outLength, completion, &bytes);
        } else {
            // A read-stream request on a filter handle, and any other control code, land here.
            status = STATUS_INVALID_DEVICE_REQUEST;
        }
    }
    // A pending request with a caller's overlapped returns at once, and the caller waits;
    // otherwise this call blocks on the local overlapped.
    if (status == STATUS_PENDING) {
        if (overlapped != nullptr) {
            return status;
        }
        status = waited.Wait(&bytes);
    } else {
        // Immediate results also complete the overlapped, so a caller waiting on its own
        // overlapped still sees them.
        completion->Complete(status, bytes);
    }
    if (returned != nullptr) {
        *returned = bytes;
    }
    return status;
}

NTSTATUS KsSynchronousDeviceControl(KsHandle handle, ULONG ioControlCode, const void* in, ULONG inLength,
                                    void* out, ULONG outLength, ULONG* returned) {
    // Passing its own overlapped makes a pending request a wait here instead of a block inside
    // KsDeviceIoControl.
    KsOverlapped overlapped;
    NTSTATUS status =
        KsDeviceIoControl(handle, ioControlCode, in, inLength, out, outLength, returned, &overlapped);
    if (status == STATUS_PENDING) {
        ULONG bytes = 0;
        status = overlapped.Wait(&bytes);
        if (returned != nullptr) {
            *returned = bytes;
        }
    }
    return status;
}

NTSTATUS KsCreatePin(KsHandle filter, const KSPIN_CONNECT* connect, ULONG connectLength, ACCESS_MASK access,
                     KsHandle* pin) {
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (auto remote = Remote()) {
        return remote->CreatePin(filter, connect, connectLength, access, pin);
    }
    *pin = kInvalidKsHandle;
    // The KSPIN_CONNECT must be followed by at least a KSDATAFORMAT.
    if (connect == nullptr || connectLength < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    HandleUse use(filter);
    if (!use) {
        return STATUS_INVALID_HANDLE;
    }
    // Pins can be created only on filter handles.
    if (use->pin != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KSPIN_CONNECT request;
    // Copied out because the caller's buffer need not be aligned for KSPIN_CONNECT.
    std::memcpy(&request, connect, sizeof(request));
    if (request.PinToHandle != nullptr) {
        // Pins of this host connect to applications only.
        return STATUS_NOT_SUPPORTED;
    }
    // The pin id, communication and connection are checked under filter control before any pin is
    // created.
    NTSTATUS status = CallUnderFilterControl(use->filter, nullptr, [&](KSFILTER* owner) {
        const KSFILTER_DESCRIPTOR* descriptor = owner->Descriptor;
        if (descriptor == nullptr || descriptor->PinDescriptors == nullptr ||
            request.PinId >= descriptor->PinDescriptorsCount) {
            return STATUS_NOT_FOUND;
        }
        const KSPIN_DESCRIPTOR& pinDescriptor = descriptor->PinDescriptors[request.PinId].PinDescriptor;
        // Pins that do not communicate, and bridge pins, cannot be connected.
        if (pinDescriptor.Communication == KSPIN_COMMUNICATION_NONE ||
            pinDescriptor.Communication == KSPIN_COMMUNICATION_BRIDGE) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        return ConnectionAccepted(pinDescriptor, request) ? STATUS_SUCCESS : STATUS_NO_MATCH;
    });
    if (status == STATUS_INVALID_HANDLE) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KSPIN* created = nullptr;
    // Every byte after the KSPIN_CONNECT, starting with the data format, goes to CreatePin.
    status =
        CreatePin(use->filter, request.PinId, reinterpret_cast<const UCHAR*>(connect) + sizeof(KSPIN_CONNECT),
                  connectLength - static_cast<ULONG>(sizeof(KSPIN_CONNECT)), &created);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Records the connection's interface, medium and priority on the new pin; the call's status is
    // ignored.
    CallUnderFilterControl(nullptr, created, [&](KSFILTER*) {
        created->ConnectionInterface = request.Interface;
        created->ConnectionMedium = request.Medium;
        created->ConnectionPriority = request.Priority;
        return STATUS_SUCCESS;
    });
    auto entry = std::make_shared<HandleEntry>();
    entry->filter = use->filter;
    entry->pin = created;
    // The parent link lets closing the filter handle find and close this pin handle.
    entry->parent = filter;
    entry->access = access;
    *pin = Handles().Insert(std::move(entry));
    return STATUS_SUCCESS;
}

// Blocks until Complete runs; a Reset before each request keeps an earlier completion from
// satisfying this wait.
NTSTATUS KsOverlapped::Wait(ULONG* bytesReturned) {
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_complete; });
    if (bytesReturned != nullptr) {
        *bytesReturned = m_bytesReturned;
    }
    return m_status;
}

bool KsOverlapped::IsComplete() const {
    std::lock_guard lock(m_lock);
    return m_complete;
}

void KsOverlapped::Complete(NTSTATUS status, ULONG bytesReturned) {
    // Notified under the lock: a waiter that sees the result may free the overlapped at once, so
    // the completing thread must be done with it when the lock is released.
    std::lock_guard lock(m_lock);
    m_status = status;
    m_bytesReturned = bytesReturned;
    m_complete = true;
    m_done.notify_all();
}

// Must run before the request is started, because Complete may follow from another thread at any
// time after that.
void KsOverlapped::Reset() {
    std::lock_guard lock(m_lock);
    m_complete = false;
    m_status = STATUS_PENDING;
    m_bytesReturned = 0;
}

}  // namespace kv::ks::client
