// Filter and pin objects: their creation and closing through the minidriver's dispatch, the data
// intersection of a pin and the connection format of a pin.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/Handle.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/HostRegistry.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsPinProperties.h"
#include "platform/ks/ObjectBag.h"
#include "platform/ks/PinStream.h"

namespace {

using kv::ks::ObjectBag;

// Declared ahead so PinObject can point back at the filter that owns it.
struct FilterObject;

// A format kept 8-byte aligned, whatever the alignment of the caller's buffer.
class FormatCopy {
  public:
    // Rounds the size up to whole 8-byte words and zero-fills the tail, then copies exactly `size`
    // bytes: a 44-byte format takes 6 words, 48 bytes, of which the last 4 are zero. Callers pass
    // the format's own FormatSize, already checked against the caller's length, so the copy stays
    // inside the caller's buffer.
    void Assign(const void* format, ULONG size) {
        m_words.assign((size + 7) / 8, 0);
        std::memcpy(m_words.data(), format, size);
    }
    // Null only when nothing has been assigned or the storage was swapped away. After Swap, a
    // pointer taken earlier belongs to the other copy, which is why SetPinDataFormat calls Get
    // again after each swap.
    KSDATAFORMAT* Get() {
        return m_words.empty() ? nullptr : reinterpret_cast<KSDATAFORMAT*>(m_words.data());
    }
    // Exchanges storage without copying bytes. SetPinDataFormat uses this to keep the old format
    // alive as the minidriver's oldFormat while the new one is offered, and to restore it
    // unchanged when refused.
    void Swap(FormatCopy& other) { m_words.swap(other.m_words); }

  private:
    std::vector<LONGLONG> m_words;
};

// The host's side of a pin: the KSPIN handed to the minidriver, the bag whose owner pointer lets
// KsPinGetParentFilter get back here from KSPIN::Bag, the owning filter, and the storage
// ConnectionFormat points into. Pins are held by unique_ptr in their filter, so the address the
// bag records does not move.
struct PinObject {
    explicit PinObject(FilterObject* parent) : bag(ObjectBag::OwnerKind::Pin, this), filter(parent) {}
    KSPIN pin{};
    ObjectBag bag;
    FilterObject* filter;
    FormatCopy format;
};

// The host's side of a filter. It is owned by shared_ptr in the open list and by any call that
// found it there, so a lookup's copy outlives a concurrent close. The bag records this address for
// KsFilterGetDevice, and `pins` owns the filter's open pins.
struct FilterObject {
    explicit FilterObject(KSDEVICE* owner) : bag(ObjectBag::OwnerKind::Filter, this), device(owner) {}
    KSFILTER filter{};
    ObjectBag bag;
    KSDEVICE* device;
    // Held around the calls into the minidriver for this filter and its pins, and around each
    // change to `pins`. In every path here it is taken before RangeListEdits and before the open
    // list's lock.
    std::mutex control;
    // Set under `control` once the pins are closed. A caller that looked the filter up before it
    // left the open list blocks on `control`, then finds this true instead of calling a closed
    // minidriver.
    bool closed = false;
    std::vector<std::unique_ptr<PinObject>> pins;
};

// The process-wide registry: `filters` owns every open filter and `pins` maps each open pin to its
// parent. `lock` guards only these two containers and is not held across a minidriver call.
struct OpenObjects {
    std::mutex lock;
    std::vector<std::shared_ptr<FilterObject>> filters;
    std::map<const KSPIN*, FilterObject*> pins;
};

// Constructed on first use; initialization of a function-local static is thread-safe.
OpenObjects& Open() {
    static OpenObjects open;
    return open;
}

// Matches on the address of the embedded KSFILTER, which is the handle callers hold. An unknown or
// already closed handle yields null.
std::shared_ptr<FilterObject> FindFilter(const KSFILTER* filter) {
    auto& open = Open();
    std::lock_guard lock(open.lock);
    auto found = std::find_if(open.filters.begin(), open.filters.end(),
                              [&](const auto& f) { return &f->filter == filter; });
    return found == open.filters.end() ? nullptr : *found;
}

// Two lookups: the pin map gives the parent's raw pointer, and the filter list gives the
// shared_ptr. Once CloseFilter or CloseFiltersOf has taken the parent out of the list, this
// returns null, even while the pin's own map entry is still waiting for its close to erase it.
std::shared_ptr<FilterObject> FindPinFilter(const KSPIN* pin) {
    auto& open = Open();
    std::lock_guard lock(open.lock);
    auto parent = open.pins.find(pin);
    if (parent == open.pins.end()) {
        return nullptr;
    }
    auto found = std::find_if(open.filters.begin(), open.filters.end(),
                              [&](const auto& f) { return f.get() == parent->second; });
    return found == open.filters.end() ? nullptr : *found;
}

// Removing the filter under the lock makes a second close of the same handle find nothing and
// fail. The returned shared_ptr keeps the object alive for closing.
std::shared_ptr<FilterObject> TakeFilter(const KSFILTER* filter) {
    auto& open = Open();
    std::lock_guard lock(open.lock);
    auto found = std::find_if(open.filters.begin(), open.filters.end(),
                              [&](const auto& f) { return &f->filter == filter; });
    if (found == open.filters.end()) {
        return nullptr;
    }
    auto taken = *found;
    open.filters.erase(found);
    return taken;
}

// Erasing a pin that is not in the map does nothing.
void ForgetPin(const KSPIN* pin) {
    auto& open = Open();
    std::lock_guard lock(open.lock);
    open.pins.erase(pin);
}

// Null for a filter without a descriptor or pins, or for a pinId at or beyond PinDescriptorsCount;
// callers turn null into STATUS_NOT_FOUND.
const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(const KSFILTER& filter, ULONG pinId) {
    const KSFILTER_DESCRIPTOR* descriptor = filter.Descriptor;
    if (descriptor == nullptr || descriptor->PinDescriptors == nullptr ||
        pinId >= descriptor->PinDescriptorsCount) {
        return nullptr;
    }
    return &descriptor->PinDescriptors[pinId];
}

// A format or range from outside: at least a header, and no more than the caller supplied.
bool ValidFormatBuffer(const void* format, ULONG length) {
    // Without a header-sized buffer there is no FormatSize to read.
    if (format == nullptr || length < sizeof(KSDATAFORMAT)) {
        return false;
    }
    ULONG formatSize;
    // memcpy reads the leading FormatSize without requiring the caller's buffer to be aligned.
    std::memcpy(&formatSize, format, sizeof(formatSize));
    // FormatSize must cover the header and fit the buffer. With a 100-byte buffer, a FormatSize of
    // 120 fails, while one from the header size up to 100 passes, and later only FormatSize bytes
    // are copied.
    return formatSize >= sizeof(KSDATAFORMAT) && formatSize <= length;
}

// Used only after ValidFormatBuffer, so the value is at least the header size and at most the
// caller's length.
ULONG FormatSizeOf(const void* format) {
    ULONG formatSize;
    std::memcpy(&formatSize, format, sizeof(formatSize));
    return formatSize;
}

// Offers the pin's connection format to the minidriver against each compatible range in turn.
// A minidriver's filter creation may rewrite the range lists its pin descriptors share with the
// other filters of the device, while a pin of another filter negotiates against them: the two
// are kept apart.
std::recursive_mutex& RangeListEdits() {
    // One lock for all devices: every filter Create and every format negotiation in the process
    // take turns on it. Being recursive, it can be locked again by a thread that already holds it.
    static std::recursive_mutex edits;
    return edits;
}

// Ranges are tried in descriptor order, skipping null ones and those whose types don't fit the new
// format. The first fitting range accepts at once when the pin has no SetDataFormat.
// STATUS_NO_MATCH moves to the next range, and any other status, success or failure, ends the
// walk. With ranges A (other types), B answering STATUS_NO_MATCH and C answering success, the
// result is C's success. With no fitting range the result is STATUS_NO_MATCH. The pin's
// ConnectionFormat must already point at the new format.
NTSTATUS NegotiateConnectionFormat(PinObject& pin, const KSDATAFORMAT* oldFormat) {
    std::lock_guard edits(RangeListEdits());
    const KSPIN_DESCRIPTOR_EX* descriptor = pin.pin.Descriptor;
    const KSDATAFORMAT& format = *pin.pin.ConnectionFormat;
    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = descriptor->PinDescriptor.DataRanges[i];
        if (range == nullptr || !kv::ks::detail::RangeTypesCompatible(*range, format)) {
            continue;
        }
        if (dispatch == nullptr || dispatch->SetDataFormat == nullptr) {
            return STATUS_SUCCESS;
        }
        const NTSTATUS status = dispatch->SetDataFormat(&pin.pin, oldFormat, nullptr, range, nullptr);
        if (status != STATUS_NO_MATCH) {
            return status;
        }
    }
    return STATUS_NO_MATCH;
}

// The caller holds the filter's `control`, and the minidriver's Close status is not kept. The
// final erase destroys the PinObject, so nothing may touch `pin` after it. The map entry goes
// first so no lookup reaches a freed pin.
void ClosePinLocked(FilterObject& filter, PinObject& pin) {
    // The pin goes to STOP and its processing ends before the minidriver sees Close.
    kv::ks::detail::BeginPinClose(&pin.pin);
    if (pin.pin.Descriptor->Dispatch != nullptr && pin.pin.Descriptor->Dispatch->Close != nullptr) {
        pin.pin.Descriptor->Dispatch->Close(&pin.pin, nullptr);
    }
    kv::ks::detail::FinishPinClose(&pin.pin);
    ForgetPin(&pin.pin);
    std::erase_if(filter.pins, [&](const auto& p) { return p.get() == &pin; });
}

// Closes pins newest first, each removed from `pins` as it goes, then marks the filter closed
// before its own Close so later waiters see it. The object is freed when the last shared_ptr to it
// drops, not here.
NTSTATUS CloseFilterObject(FilterObject& object) {
    std::lock_guard control(object.control);
    while (!object.pins.empty()) {
        ClosePinLocked(object, *object.pins.back());
    }
    object.closed = true;
    const KSFILTER_DISPATCH* dispatch = object.filter.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr) {
        return dispatch->Close(&object.filter, nullptr);
    }
    return STATUS_SUCCESS;
}

}  // namespace

// Any non-null Bag is read as an ObjectBag; the kind check turns a pin's bag into null rather than
// a device.
KSDEVICE* KsFilterGetDevice(const KSFILTER* filter) {
    if (filter == nullptr || filter->Bag == nullptr) {
        return nullptr;
    }
    const auto* bag = static_cast<const ObjectBag*>(filter->Bag);
    return bag->Kind() == ObjectBag::OwnerKind::Filter ? static_cast<FilterObject*>(bag->Owner())->device
                                                       : nullptr;
}

// Goes from the pin's bag straight to the parent's embedded KSFILTER without the open list, so it
// takes no lock.
KSFILTER* KsPinGetParentFilter(const KSPIN* pin) {
    if (pin == nullptr || pin->Bag == nullptr) {
        return nullptr;
    }
    const auto* bag = static_cast<const ObjectBag*>(pin->Bag);
    return bag->Kind() == ObjectBag::OwnerKind::Pin ? &static_cast<PinObject*>(bag->Owner())->filter->filter
                                                    : nullptr;
}

// A null pin, or one without a bag, gives null through both steps.
KSDEVICE* KsPinGetDevice(const KSPIN* pin) {
    return KsFilterGetDevice(KsPinGetParentFilter(pin));
}

namespace kv::ks {

// The filter is built, and its Create runs under `control` and RangeListEdits, before it joins the
// open list, so no other thread can find a filter whose Create has not succeeded. When Create
// fails, the local shared_ptr is the only owner and the object is freed on return.
NTSTATUS CreateFilter(KSDEVICE* device, KSFILTERFACTORY* factory, KSFILTER** filter) {
    if (filter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *filter = nullptr;
    if (device == nullptr || factory == nullptr || !detail::FactoryBelongsTo(factory, device)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto object = std::make_shared<FilterObject>(device);
    object->filter.Descriptor = factory->FilterDescriptor;
    object->filter.Bag = &object->bag;
    {
        std::lock_guard control(object->control);
        std::lock_guard edits(RangeListEdits());
        const KSFILTER_DISPATCH* dispatch = object->filter.Descriptor->Dispatch;
        if (dispatch != nullptr && dispatch->Create != nullptr) {
            const NTSTATUS status = dispatch->Create(&object->filter, nullptr);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    auto& open = Open();
    std::lock_guard lock(open.lock);
    open.filters.push_back(object);
    *filter = &object->filter;
    return STATUS_SUCCESS;
}

// An unknown or already closed handle gives STATUS_INVALID_PARAMETER; otherwise the result is that
// of CloseFilterObject.
NTSTATUS CloseFilter(KSFILTER* filter) {
    auto object = TakeFilter(filter);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    return CloseFilterObject(*object);
}

NTSTATUS IntersectPin(KSFILTER* filter, ULONG pinId, const void* callerRange, ULONG callerRangeLength,
                      ULONG bufferSize, void* buffer, ULONG* dataSize) {
    // A null buffer with size 0 passes both checks, since address 0 is aligned. A non-null buffer
    // must suit KSDATAFORMAT's alignment because a format is written into it.
    if (dataSize == nullptr || (bufferSize != 0 && buffer == nullptr) ||
        reinterpret_cast<ULONG_PTR>(buffer) % alignof(KSDATAFORMAT) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *dataSize = 0;
    if (!ValidFormatBuffer(callerRange, callerRangeLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto object = FindFilter(filter);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    // Held for the whole intersection, including the handler calls.
    std::lock_guard control(object->control);
    if (object->closed) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(object->filter, pinId);
    if (descriptor == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // The handler reads the caller's range through its layouts: give it an aligned copy.
    FormatCopy caller;
    // Copies FormatSize bytes, not callerRangeLength: a 100-byte buffer whose FormatSize is 72
    // gives a 72-byte copy in 9 words.
    caller.Assign(callerRange, FormatSizeOf(callerRange));
    // The request the intersect handler receives: a get of the pin set's data-intersection
    // property naming this pin.
    KSP_PIN request{};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = pinId;
    return detail::IntersectWithPinRanges(&object->filter, nullptr, &request, caller.Get(), bufferSize,
                                          buffer, dataSize);
}

NTSTATUS CreatePin(KSFILTER* filter, ULONG pinId, const void* format, ULONG formatLength, KSPIN** pin) {
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *pin = nullptr;
    if (!ValidFormatBuffer(format, formatLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto object = FindFilter(filter);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard control(object->control);
    if (object->closed) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(object->filter, pinId);
    if (descriptor == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // Counts this filter's open pins with the same id. With InstancesPossible 1 and one pin open,
    // a second create fails with STATUS_INVALID_DEVICE_REQUEST; with 0, every create fails.
    const auto instances = std::count_if(object->pins.begin(), object->pins.end(),
                                         [&](const auto& p) { return p->pin.Id == pinId; });
    if (static_cast<ULONG>(instances) >= descriptor->InstancesPossible) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Until the final push_back the unique_ptr is the only owner, so each early return frees the
    // half-built pin.
    auto created = std::make_unique<PinObject>(object.get());
    created->format.Assign(format, FormatSizeOf(format));
    KSPIN& p = created->pin;
    p.Descriptor = descriptor;
    p.Bag = &created->bag;
    p.Id = pinId;
    p.Communication = descriptor->PinDescriptor.Communication;
    p.DataFlow = descriptor->PinDescriptor.DataFlow;
    // Points into the pin's own aligned copy, which lives as long as the PinObject.
    p.ConnectionFormat = created->format.Get();
    p.DeviceState = KSSTATE_STOP;
    p.ClientState = KSSTATE_STOP;
    p.ResetState = KSRESET_END;
    // A null oldFormat tells SetDataFormat that the pin is being created.
    NTSTATUS status = NegotiateConnectionFormat(*created, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = detail::AttachPinStream(&p);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The descriptor may have been copied for the pin by SetDataFormat: create from what it sees.
    const KSPIN_DISPATCH* dispatch = p.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Create != nullptr) {
        status = dispatch->Create(&p, nullptr);
        if (!NT_SUCCESS(status)) {
            // Create failed, so the stream steps that ClosePinLocked runs are run here too, but
            // the minidriver's Close is not called.
            detail::BeginPinClose(&p);
            detail::FinishPinClose(&p);
            return status;
        }
    }
    {
        auto& open = Open();
        std::lock_guard lock(open.lock);
        // Added to the map while `control` is held. A thread that finds the pin through the map
        // waits on `control` and checks `pins` only after the push_back below.
        open.pins[&p] = object.get();
    }
    *pin = &p;
    // Moving the unique_ptr leaves the PinObject where it is, so the pointer stored in `*pin`
    // stays valid.
    object->pins.push_back(std::move(created));
    return STATUS_SUCCESS;
}

// The old format moves to `previous`, the new copy becomes ConnectionFormat, and the minidriver
// sees both. On any failure, STATUS_NO_MATCH included, the old storage is swapped back and
// ConnectionFormat repointed. On success, `previous` is freed on return.
NTSTATUS SetPinDataFormat(KSPIN* pin, const void* format, ULONG formatLength) {
    if (!ValidFormatBuffer(format, formatLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto object = FindPinFilter(pin);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard control(object->control);
    auto found =
        std::find_if(object->pins.begin(), object->pins.end(), [&](const auto& p) { return &p->pin == pin; });
    // Rejects a pin or filter that closed after the lookup but before `control` was taken.
    if (object->closed || found == object->pins.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    PinObject& target = **found;
    FormatCopy previous;
    previous.Swap(target.format);
    target.format.Assign(format, FormatSizeOf(format));
    target.pin.ConnectionFormat = target.format.Get();
    const NTSTATUS status = NegotiateConnectionFormat(target, previous.Get());
    if (!NT_SUCCESS(status)) {
        target.format.Swap(previous);
        target.pin.ConnectionFormat = target.format.Get();
    }
    return status;
}

NTSTATUS ClosePin(KSPIN* pin) {
    auto object = FindPinFilter(pin);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard control(object->control);
    auto found =
        std::find_if(object->pins.begin(), object->pins.end(), [&](const auto& p) { return &p->pin == pin; });
    // Membership alone is checked. Closing a filter empties `pins` under `control` before setting
    // `closed`, so a pin of a closed filter is not found.
    if (found == object->pins.end()) {
        return STATUS_INVALID_PARAMETER;
    }
    ClosePinLocked(*object, **found);
    return STATUS_SUCCESS;
}

NTSTATUS CallUnderFilterControl(KSFILTER* filter, KSPIN* pin,
                                const std::function<NTSTATUS(KSFILTER*)>& call) {
    // A given pin decides the filter, and a filter passed alongside must be that pin's. A pin of
    // one filter passed with another filter's handle gives STATUS_INVALID_HANDLE.
    auto object = pin != nullptr ? FindPinFilter(pin) : FindFilter(filter);
    if (!object || (filter != nullptr && &object->filter != filter)) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard control(object->control);
    // Rechecked under `control` because the filter or pin may have closed between the lookup and
    // the lock.
    if (object->closed || (pin != nullptr && std::none_of(object->pins.begin(), object->pins.end(),
                                                          [&](const auto& p) { return &p->pin == pin; }))) {
        return STATUS_INVALID_HANDLE;
    }
    return call(&object->filter);
}

namespace detail {

// Counts the same way as CreatePin's instance limit, and gives 0 for a bag that is missing or not
// a filter's. `filter` itself must be non-null.
ULONG OpenPinInstances(const KSFILTER* filter, ULONG pinId) {
    const auto* bag = static_cast<const ObjectBag*>(filter->Bag);
    if (bag == nullptr || bag->Kind() != ObjectBag::OwnerKind::Filter) {
        return 0;
    }
    const auto& pins = static_cast<const FilterObject*>(bag->Owner())->pins;
    return static_cast<ULONG>(
        std::count_if(pins.begin(), pins.end(), [&](const auto& p) { return p->pin.Id == pinId; }));
}

// The same checks as CallUnderFilterControl with a pin, but failures give STATUS_INVALID_PARAMETER
// and `action` takes no argument.
NTSTATUS WithPinControl(KSPIN* pin, const std::function<NTSTATUS()>& action) {
    auto object = FindPinFilter(pin);
    if (!object) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard control(object->control);
    const bool open =
        std::any_of(object->pins.begin(), object->pins.end(), [&](const auto& p) { return &p->pin == pin; });
    if (object->closed || !open) {
        return STATUS_INVALID_PARAMETER;
    }
    return action();
}

// Works in two phases: the device's filters leave the open list under its lock, then are closed
// outside it. Closing inside would deadlock, because CloseFilterObject reaches ForgetPin, which
// takes the same non-recursive lock. The statuses of the Close calls are dropped.
void CloseFiltersOf(const KSDEVICE* device) {
    std::vector<std::shared_ptr<FilterObject>> closing;
    {
        auto& open = Open();
        std::lock_guard lock(open.lock);
        for (auto it = open.filters.begin(); it != open.filters.end();) {
            if ((*it)->device == device) {
                closing.push_back(*it);
                it = open.filters.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& object : closing) {
        CloseFilterObject(*object);
    }
}

}  // namespace detail

}  // namespace kv::ks
