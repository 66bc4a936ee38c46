/*
 * Queries a kernel-streaming filter's pins through synchronous IOCTL_KS_PROPERTY requests: the pin
 * count, the data flow, the category, the data-range list, a data intersection and a connected
 * pin's allocator framing; it also creates a pin from a format. Fixed-size values must come back
 * exactly full. Variable-size replies are sized with an empty request first and then read. Each
 * reply's sizes are checked against the bytes returned before its contents are used, and an
 * inconsistent reply becomes STATUS_INVALID_BUFFER_SIZE. DeviceFilters numbers the enumerated
 * filters from 0 after dropping duplicates.
 */
#include "tools/kvcap/PinQueries.h"

#include <algorithm>

#include "platform/ks/KsProperty.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// A fixed-size pin property of `pinId`; anything but a full value is a failure.
template <typename Value>
NTSTATUS GetPinValue(client::KsHandle filter, ULONG id, ULONG pinId, Value* value) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    request.PinId = pinId;
    ULONG returned = 0;
    const NTSTATUS status = client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, &request, sizeof(request), value, sizeof(*value), &returned);
    // A short or oversized reply that still reports success is turned into a failure, so the
    // caller never reads a partly filled value.
    if (NT_SUCCESS(status) && returned != sizeof(*value)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    return status;
}

// A pin property whose size the reply tells: asked for its size first, then read. The list may
// grow between the two (a standard refresh rewrites ranges), so a refusal for size is retried.
NTSTATUS GetPinList(client::KsHandle filter, ULONG id, ULONG pinId, std::vector<LONGLONG>* words,
                    ULONG* size) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    request.PinId = pinId;
    ULONG needed = 0;
    NTSTATUS status = client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                         nullptr, 0, &needed);
    for (int attempt = 0; attempt < 3 && status == STATUS_BUFFER_OVERFLOW; ++attempt) {
        // Eight-byte words keep the buffer 8-byte aligned, and needed / 8 + 1 words always cover
        // needed; for example, 100 bytes give 13 words (104 bytes).
        words->assign(needed / 8 + 1, 0);
        ULONG returned = 0;
        status = client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                    words->data(), needed, &returned);
        // The list grew between the two calls: the returned count becomes the new size and the
        // loop asks again, up to three reads in all.
        if (status == STATUS_BUFFER_TOO_SMALL) {
            needed = returned;
            status = STATUS_BUFFER_OVERFLOW;
            continue;
        }
        *size = std::min(returned, needed);
    }
    // An overflow still unresolved after three tries becomes STATUS_BUFFER_TOO_SMALL; a size query
    // that succeeds outright leaves size at 0, which QueryPinRanges then rejects.
    return status == STATUS_BUFFER_OVERFLOW ? STATUS_BUFFER_TOO_SMALL : status;
}

}  // namespace

std::vector<DeviceFilter> DeviceFilters() {
    std::vector<DeviceFilter> filters;
    std::vector<std::string> seen;
    for (const client::FilterInterface& found : client::EnumerateFilters()) {
        // Interfaces with the same device instance and reference keep only their first path;
        // indexes count the kept filters, so they run 0, 1, 2 with no gaps.
        const std::string key = found.DeviceInstance + "|" + found.Reference;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        filters.push_back({static_cast<ULONG>(filters.size()), found.Path, found.Reference});
    }
    return filters;
}

NTSTATUS QueryPinCount(client::KsHandle filter, ULONG* count) {
    const KSPROPERTY request{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    const NTSTATUS status = client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, &request, sizeof(request), count, sizeof(*count), &returned);
    return NT_SUCCESS(status) && returned != sizeof(*count) ? STATUS_INVALID_BUFFER_SIZE : status;
}

NTSTATUS QueryPinDataFlow(client::KsHandle filter, ULONG pinId, KSPIN_DATAFLOW* flow) {
    return GetPinValue(filter, KSPROPERTY_PIN_DATAFLOW, pinId, flow);
}

NTSTATUS QueryPinCategory(client::KsHandle filter, ULONG pinId, GUID* category) {
    return GetPinValue(filter, KSPROPERTY_PIN_CATEGORY, pinId, category);
}

NTSTATUS QueryPinRanges(client::KsHandle filter, ULONG pinId, std::vector<AlignedBytes>* ranges) {
    ranges->clear();
    std::vector<LONGLONG> words;
    ULONG size = 0;
    if (const NTSTATUS status = GetPinList(filter, KSPROPERTY_PIN_DATARANGES, pinId, &words, &size);
        !NT_SUCCESS(status)) {
        return status;
    }
    const auto* bytes = reinterpret_cast<const UCHAR*>(words.data());
    KSMULTIPLE_ITEM header{};
    if (size < sizeof(header)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    std::memcpy(&header, bytes, sizeof(header));
    // The header's Size may be neither smaller than the header itself nor larger than what the
    // reply returned.
    if (header.Size < sizeof(header) || header.Size > size) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // Every range inside the list, each at least a range header and starting 8-byte aligned.
    ULONGLONG offset = sizeof(header);
    for (ULONG i = 0; i < header.Count; ++i) {
        // After alignment padding, offset can pass header.Size; it is checked first so that the
        // unsigned subtraction cannot wrap.
        if (offset > header.Size || header.Size - offset < sizeof(KSDATARANGE)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        ULONG formatSize = 0;
        std::memcpy(&formatSize, bytes + offset, sizeof(formatSize));
        if (formatSize < sizeof(KSDATARANGE) || formatSize > header.Size - offset) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        ranges->emplace_back(bytes + offset, formatSize);
        // Rounds up to the next multiple of 8; for example, offset 8 plus a 60-byte range gives
        // 68, aligned to 72.
        offset = (offset + formatSize + 7) & ~ULONGLONG{7};
    }
    return STATUS_SUCCESS;
}

Intersection IntersectPinRange(client::KsHandle filter, ULONG pinId, const AlignedBytes& callerRange,
                               ULONG bufferSize) {
    // KSP_PIN, then a KSMULTIPLE_ITEM holding the one range.
    const size_t listSize = sizeof(KSMULTIPLE_ITEM) + ((callerRange.Size() + 7) & ~size_t{7});
    AlignedBytes request(sizeof(KSP_PIN) + listSize);
    auto* pin = request.As<KSP_PIN>();
    pin->Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
    pin->PinId = pinId;
    auto* bytes = static_cast<UCHAR*>(request.Data());
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(listSize), 1};
    std::memcpy(bytes + sizeof(KSP_PIN), &header, sizeof(header));
    std::memcpy(bytes + sizeof(KSP_PIN) + sizeof(header), callerRange.Data(), callerRange.Size());

    Intersection result;
    // One word more than bufferSize / 8, so bufferSize bytes always fit; with bufferSize 0 no
    // buffer is passed at all.
    result.bytes.assign(bufferSize / 8 + 1, 0);
    ULONG returned = 0;
    result.status = client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, request.Data(), static_cast<ULONG>(request.Size()),
        bufferSize == 0 ? nullptr : result.bytes.data(), bufferSize, &returned);
    // The returned count is kept even when the call fails, so a caller can see the size the reply
    // reported.
    result.size = returned;
    // A format is at least its header and no more than the buffer it came in.
    if (NT_SUCCESS(result.status) && (returned < sizeof(KSDATAFORMAT) || returned > bufferSize)) {
        result.status = STATUS_INVALID_BUFFER_SIZE;
    }
    return result;
}

NTSTATUS ConnectPin(client::KsHandle filter, ULONG pinId, const void* format, ULONG formatSize,
                    ACCESS_MASK access, client::KsHandle* pin) {
    AlignedBytes connect(sizeof(KSPIN_CONNECT) + formatSize);
    auto* request = connect.As<KSPIN_CONNECT>();
    request->Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    request->Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    request->PinId = pinId;
    request->Priority = {KSPRIORITY_NORMAL, 1};
    // The data format is placed directly after the KSPIN_CONNECT header, in the buffer sized for
    // both.
    std::memcpy(request + 1, format, formatSize);
    return client::KsCreatePin(filter, request, static_cast<ULONG>(connect.Size()), access, pin);
}

std::optional<PinFraming> QueryPinFraming(client::KsHandle pin) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                             KSPROPERTY_TYPE_GET};
    ULONG size = 0;
    // The size query must answer STATUS_BUFFER_OVERFLOW with room for at least a framing header;
    // any other answer, success included, means no framing.
    if (client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), nullptr, 0,
                                           &size) != STATUS_BUFFER_OVERFLOW ||
        size < sizeof(KSALLOCATOR_FRAMING_EX)) {
        return std::nullopt;
    }
    AlignedBytes reply(size);
    ULONG returned = 0;
    if (!NT_SUCCESS(client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                       reply.Data(), size, &returned)) ||
        returned < sizeof(KSALLOCATOR_FRAMING_EX)) {
        return std::nullopt;
    }
    const auto* framing = reply.As<KSALLOCATOR_FRAMING_EX>();
    // Only the first framing item is used: its frame count and its range's maximum frame size.
    if (framing->CountItems == 0) {
        return std::nullopt;
    }
    return PinFraming{framing->FramingItem[0].Frames,
                      framing->FramingItem[0].FramingRange.Range.MaxFrameSize};
}

}  // namespace kvcap
