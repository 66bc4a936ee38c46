// The host's view of the filters a device exposes, for the user-mode side (tools, tests): the
// factories and pinless registrations of a device, opening and closing filters, the data
// intersection of a pin, pin creation with a connection format, and the graph builder's joins
// through mediums. Every call into the minidriver runs under the filter's control mutex.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ks/KsFilter.h"

namespace kv::ks {

// Factories created for the device's functional device object, in creation order.
std::vector<KSFILTERFACTORY*> FilterFactories(const KSDEVICE* device);
// The reference string a factory was created with (the registry form of its reference GUID).
std::string FactoryReferenceString(const KSFILTERFACTORY* factory);

// A filter registered without kernel-streaming pins.
struct PinlessFilter {
    ULONG Handle = 0;  // unique among the registrations of this process
    GUID Category{};
    std::vector<bool> Output;  // per pin: true for an output pin
    std::vector<KSPIN_MEDIUM> Mediums;
};
// The pinless registrations of the device's physical device object, in registration order.
std::vector<PinlessFilter> PinlessFilters(const KSDEVICE* device);

// Forgets the device's factories and pinless registrations and closes its filters that are still
// open; the host calls it before the device is removed.
void ReleaseDeviceFilters(const KSDEVICE* device);

// Opens a filter from one of the device's factories: the filter starts on the factory's
// descriptor and the minidriver's Create runs. On failure nothing stays open.
NTSTATUS CreateFilter(KSDEVICE* device, KSFILTERFACTORY* factory, KSFILTER** filter);
// Closes the filter's pins, then runs the minidriver's Close and frees the filter; the result is
// that of Close.
NTSTATUS CloseFilter(KSFILTER* filter);

// The pin's data intersection: `callerRange` (`callerRangeLength` bytes, its FormatSize at most
// that) against each of the pin's ranges in order, until the intersect handler answers other than
// STATUS_NO_MATCH. `*dataSize` receives the format size, also for STATUS_BUFFER_OVERFLOW (buffer
// size 0) and STATUS_BUFFER_TOO_SMALL.
NTSTATUS IntersectPin(KSFILTER* filter, ULONG pinId, const void* callerRange, ULONG callerRangeLength,
                      ULONG bufferSize, void* buffer, ULONG* dataSize);

// Creates a pin in KSSTATE_STOP with `format` as its connection format: the minidriver's
// SetDataFormat is offered the pin's ranges that carry the format's types, in order, until one
// answers other than STATUS_NO_MATCH; then its Create runs.
NTSTATUS CreatePin(KSFILTER* filter, ULONG pinId, const void* format, ULONG formatLength, KSPIN** pin);
// A format change on an existing pin; the old format stays when the minidriver refuses.
NTSTATUS SetPinDataFormat(KSPIN* pin, const void* format, ULONG formatLength);
NTSTATUS ClosePin(KSPIN* pin);

// Runs `call` with the filter under its control mutex: the open filter `filter`, or with `pin`
// given, the filter the open pin belongs to (and `filter`, when not null, must be that one).
// STATUS_INVALID_HANDLE, without calling, for an object that is not open.
NTSTATUS CallUnderFilterControl(KSFILTER* filter, KSPIN* pin, const std::function<NTSTATUS(KSFILTER*)>& call);

// One end of a medium join: a pin of an open filter or of a pinless registration.
struct MediumEndpoint {
    const KSFILTER* Filter = nullptr;  // null for a pinless registration
    ULONG PinlessHandle = 0;
    ULONG PinId = 0;
};
struct MediumJoin {
    MediumEndpoint Output;
    MediumEndpoint Input;
    KSPIN_MEDIUM Medium{};
};
// The graph builder's view: every output pin joined to every input pin that carries the same
// medium (same Set and Id, Set not null), among the given open filters and all pinless
// registrations.
std::vector<MediumJoin> JoinByMediums(const std::vector<const KSFILTER*>& filters);

}  // namespace kv::ks
