/*
 * Answers the pin properties the host serves itself (connection state, master clock and extended
 * allocator framing) and queues read-stream requests. IsHostPinProperty decides from the request's
 * KSPROPERTY whether HostPinProperty should take it. HostPinProperty dispatches on the request
 * flags to basic support, set support or one of the per-property handlers. Most handlers put the
 * byte count they need in *returned even when the buffer is too small. ReadStream checks the
 * header array's length and alignment before handing it to SubmitReadStream, whose completion
 * completes the overlapped.
 */
#include "platform/ks/client/ClientPins.h"

#include <cstddef>
#include <cstring>

#include "platform/ks/FilterHost.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"
#include "platform/ks/PinStreaming.h"
#include "platform/ks/PropertySupport.h"

namespace kv::ks::client::detail {

namespace {

// Access flags for the state and clock properties in basic-support replies; framing uses the
// get-only flags.
constexpr ULONG kAccess = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
constexpr ULONG kFramingAccess = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET;

bool IsState(const KSPROPERTY& p) {
    return p.Set == KSPROPSETID_Connection && p.Id == KSPROPERTY_CONNECTION_STATE;
}
bool IsClock(const KSPROPERTY& p) {
    return p.Set == KSPROPSETID_Stream && p.Id == KSPROPERTY_STREAM_MASTERCLOCK;
}
bool IsFraming(const KSPROPERTY& p) {
    return p.Set == KSPROPSETID_Connection && p.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX;
}

// Probes by requesting a clock interface and releasing it at once; a null interface counts as no
// clock.
bool HasClock(KSPIN* pin) {
    PIKSREFERENCECLOCK clock = nullptr;
    if (!NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &clock)) || clock == nullptr) {
        return false;
    }
    clock->Release();
    return true;
}

// The value is a KSSTATE; both get and set need at least that many bytes.
NTSTATUS StateRequest(KSPIN* pin, ULONG kind, void* data, ULONG dataLength, ULONG* returned) {
    KSSTATE state = KSSTATE_STOP;
    if (dataLength < sizeof(state)) {
        *returned = sizeof(state);
        return STATUS_BUFFER_TOO_SMALL;
    }
    *returned = sizeof(state);
    if (kind == KSPROPERTY_TYPE_GET) {
        state = PinState(pin);
        std::memcpy(data, &state, sizeof(state));
        return STATUS_SUCCESS;
    }
    std::memcpy(&state, data, sizeof(state));
    // Only values from KSSTATE_STOP to KSSTATE_RUN are accepted; a rejected set reports 0 bytes
    // returned.
    if (state < KSSTATE_STOP || state > KSSTATE_RUN) {
        *returned = 0;
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = SetPinState(pin, state);
    if (!NT_SUCCESS(status)) {
        *returned = 0;
    }
    return status;
}

NTSTATUS ClockRequest(KSPIN* pin, ULONG kind, void* data, ULONG dataLength, ULONG* returned) {
    // The value is a 64-bit handle, read only as zero or nonzero: get reports 1 when the pin has a
    // clock, and a nonzero set turns the pin's clock on.
    std::uint64_t handle = 0;
    if (dataLength < sizeof(handle)) {
        *returned = sizeof(handle);
        return STATUS_BUFFER_TOO_SMALL;
    }
    *returned = sizeof(handle);
    if (kind == KSPROPERTY_TYPE_GET) {
        handle = HasClock(pin) ? 1 : 0;
        std::memcpy(data, &handle, sizeof(handle));
        return STATUS_SUCCESS;
    }
    std::memcpy(&handle, data, sizeof(handle));
    SetPinClock(pin, handle != 0);
    return STATUS_SUCCESS;
}

// The framing the pin's descriptor asks for now (SetDataFormat may have sized it): its header and
// every item.
NTSTATUS FramingRequest(KSPIN* pin, ULONG kind, void* data, ULONG dataLength, ULONG* returned) {
    // Framing is read-only.
    if (kind != KSPROPERTY_TYPE_GET) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The descriptor's framing is read and copied inside a single filter-control call.
    const NTSTATUS status = kv::ks::CallUnderFilterControl(nullptr, pin, [&](KSFILTER*) {
        const KSALLOCATOR_FRAMING_EX* framing = pin->Descriptor->AllocatorFraming;
        if (framing == nullptr) {
            return STATUS_NOT_FOUND;
        }
        // For example, CountItems 2 gives the offset of FramingItem plus two KS_FRAMING_ITEMs.
        // *returned is set before the size checks so a short buffer still learns the size.
        const ULONGLONG size = offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) +
                               ULONGLONG{framing->CountItems} * sizeof(KS_FRAMING_ITEM);
        *returned = static_cast<ULONG>(size);
        // A zero-length buffer is a size query.
        if (dataLength == 0) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (dataLength < size) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(data, framing, static_cast<size_t>(size));
        return STATUS_SUCCESS;
    });
    // The handle is open but its pin is not: the device's removal closed it.
    return status == STATUS_INVALID_HANDLE ? STATUS_DEVICE_NOT_CONNECTED : status;
}

}  // namespace

bool IsHostPinProperty(const void* request, ULONG requestLength) {
    if (request == nullptr || requestLength < sizeof(KSPROPERTY)) {
        return false;
    }
    // Copied out because the request buffer need not be aligned for KSPROPERTY.
    KSPROPERTY property;
    std::memcpy(&property, request, sizeof(property));
    // Topology requests are left to the ordinary dispatch.
    if ((property.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0) {
        return false;
    }
    // Set support is claimed for every id in the Connection and Stream sets.
    if (property.Flags == KSPROPERTY_TYPE_SETSUPPORT) {
        return property.Set == KSPROPSETID_Connection || property.Set == KSPROPSETID_Stream;
    }
    return IsState(property) || IsClock(property) || IsFraming(property);
}

NTSTATUS HostPinProperty(KSPIN* pin, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                         ULONG* returned) {
    *returned = 0;
    if (requestLength < sizeof(KSPROPERTY)) {
        *returned = sizeof(KSPROPERTY);
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSPROPERTY property;
    std::memcpy(&property, request, sizeof(property));
    // Flags are compared exactly, so any combination not listed falls to the default.
    switch (property.Flags) {
        case KSPROPERTY_TYPE_SETSUPPORT:
            // A set-support reply carries no data.
            return STATUS_SUCCESS;
        case KSPROPERTY_TYPE_BASICSUPPORT:
            // With no values, the description names the General set and has no members.
            return kv::ks::ReplyBasicSupport(IsFraming(property) ? kFramingAccess : kAccess, nullptr, data,
                                             dataLength, returned);
        case KSPROPERTY_TYPE_GET:
        case KSPROPERTY_TYPE_SET:
            if (IsFraming(property)) {
                return FramingRequest(pin, property.Flags, data, dataLength, returned);
            }
            // Requests reach here through IsHostPinProperty, so a get or set that is neither
            // framing nor state is the master clock.
            return IsState(property) ? StateRequest(pin, property.Flags, data, dataLength, returned)
                                     : ClockRequest(pin, property.Flags, data, dataLength, returned);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS ReadStream(KSPIN* pin, void* headers, ULONG length, KsOverlapped* overlapped, ULONG* returned) {
    *returned = 0;
    if (headers == nullptr || length < sizeof(KSSTREAM_HEADER)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // The headers are used in place as an array of KSSTREAM_HEADER, so they need that alignment.
    if (reinterpret_cast<ULONG_PTR>(headers) % alignof(KSSTREAM_HEADER) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG headerSize = 0;
    // The first ULONG is the first header's Size.
    std::memcpy(&headerSize, headers, sizeof(headerSize));
    // Whole headers of the size the first one states; each one's own Size is checked by the host.
    if (headerSize < sizeof(KSSTREAM_HEADER) || length % headerSize != 0) {
        // For example, a length of three times headerSize passes as three headers, while one byte
        // more fails.
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // Reset comes before submitting, because the completion may run on another thread before
    // SubmitReadStream returns.
    overlapped->Reset();
    return SubmitReadStream(pin, static_cast<KSSTREAM_HEADER*>(headers), headerSize, length / headerSize,
                            [overlapped](NTSTATUS done, ULONG bytes) { overlapped->Complete(done, bytes); });
}

}  // namespace kv::ks::client::detail
