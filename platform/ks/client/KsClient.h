// The calls an application makes on the kernel-streaming devices of this host: find the filter
// interfaces, open a filter, send property requests, create a pin, run it and read from it, close.
// Everything is addressed by handle and every buffer is passed by value, so that a device-host
// process can carry exactly these calls over a socket; nothing here hands out a pointer into the
// driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsIdentifier.h"
#include "platform/ks/KsPinProperties.h"

struct KSSTREAM_HEADER;

using ACCESS_MASK = ULONG;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;

// A pin creation request: followed in the same buffer by the KSDATAFORMAT of the connection
// (and the format's specifier bytes).
struct KSPIN_CONNECT {
    KSIDENTIFIER Interface;
    KSIDENTIFIER Medium;
    ULONG PinId;
    PVOID PinToHandle;  // null: the pin connects to the application, not to another pin
    KSPRIORITY Priority;
};
static_assert(sizeof(KSPIN_CONNECT) == 72);

inline constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

// Properties of a pin handle that the host serves itself, before the pin's automation table.
// The pin's state (a KSSTATE, 4 bytes): a set walks the minidriver through every state between.
inline constexpr GUID KSPROPSETID_Connection = MakeGuid("{1D58C920-AC9B-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
// The pin's allocator framing (get only): a KSALLOCATOR_FRAMING_EX with CountItems items, as the
// pin's SetDataFormat sized it.
inline constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6;
// The pin's master clock (a handle, 8 bytes): any non-null value gives the pin the platform's
// reference clock, null leaves it without one (a preview-style graph). A get answers 1 or 0.
inline constexpr GUID KSPROPSETID_Stream = MakeGuid("{65AABA60-98AE-11CF-A10D-0020AFD156E4}");
inline constexpr ULONG KSPROPERTY_STREAM_MASTERCLOCK = 3;

namespace kv::ks::client {

// A handle names an open filter or pin of this host. Handles are never reused: a closed or
// unknown handle is refused with STATUS_INVALID_HANDLE.
using KsHandle = std::uint64_t;
inline constexpr KsHandle kInvalidKsHandle = 0;

// One filter interface: a filter factory of a started device under one of its categories.
struct FilterInterface {
    // \\?\<device instance with '\' as '#'>#<category>\<reference>, lower case as the platform
    // writes it; OpenFilter takes it back (in any case).
    std::string Path;
    GUID Category{};
    std::string Reference;
    std::string DeviceInstance;
};

// Every filter interface of every device the host runs, in device then factory then category
// order; only those of `category` when it is given.
std::vector<FilterInterface> EnumerateFilters(const GUID* category = nullptr);

// Opens a filter of the interface `path`: the minidriver's filter Create runs.
NTSTATUS OpenFilter(const std::string& path, KsHandle* filter);

// Closes a filter (with the pins still open on it) or a pin (stopped first).
NTSTATUS CloseHandle(KsHandle handle);

// The completion of an asynchronous request: an event with the final status and byte count.
class KsOverlapped {
  public:
    KsOverlapped() = default;
    KsOverlapped(const KsOverlapped&) = delete;
    KsOverlapped& operator=(const KsOverlapped&) = delete;

    // Waits for completion; the request's status, with its byte count in `*bytesReturned`.
    NTSTATUS Wait(ULONG* bytesReturned = nullptr);
    bool IsComplete() const;
    // For the host: records the result and wakes the waiters.
    void Complete(NTSTATUS status, ULONG bytesReturned);
    // For the host: arms the event before a request is queued.
    void Reset();

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_done;
    bool m_complete = false;
    NTSTATUS m_status = STATUS_PENDING;
    ULONG m_bytesReturned = 0;
};

// A request on a filter or pin handle. IOCTL_KS_PROPERTY: `in` is the property request
// (KSPROPERTY, KSP_PIN or KSP_NODE), `out` the value (the value to store for a set). On a pin
// handle, the connection state, master clock and allocator framing are the host's own; other
// properties go to the pin's and then to the filter's automation table. On a filter handle the
// host answers the standard pin set (KsPinProperties.h) for items the filter's table lacks.
// IOCTL_KS_READ_STREAM (pin handle): `out` is an array of KSSTREAM_HEADERs (outLength a multiple of the pin's
// header size) describing the caller's buffers, which must stay valid until completion. With `overlapped`
// null the call waits; otherwise it may answer STATUS_PENDING and complete through `overlapped`. `*returned`
// receives the byte count (also the needed length for STATUS_BUFFER_TOO_SMALL / STATUS_BUFFER_OVERFLOW).
NTSTATUS KsDeviceIoControl(KsHandle handle, ULONG ioControlCode, const void* in, ULONG inLength, void* out,
                           ULONG outLength, ULONG* returned, KsOverlapped* overlapped);

// The same request, waited for.
NTSTATUS KsSynchronousDeviceControl(KsHandle handle, ULONG ioControlCode, const void* in, ULONG inLength,
                                    void* out, ULONG outLength, ULONG* returned);

// Creates a pin on an open filter: `connect` is `connectLength` bytes, a KSPIN_CONNECT followed
// by the data format. The pin starts in KSSTATE_STOP.
NTSTATUS KsCreatePin(KsHandle filter, const KSPIN_CONNECT* connect, ULONG connectLength, ACCESS_MASK access,
                     KsHandle* pin);

}  // namespace kv::ks::client
