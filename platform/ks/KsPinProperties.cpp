// The pin property set on filters: each item reads the filter's own descriptor (with the edits its
// creation made) under the filter's control mutex, which the property dispatch holds while a
// handler runs.
#include "platform/ks/KsPinProperties.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/KsGuids.h"

namespace {

// Entries in a KSMULTIPLE_ITEM list of ranges start on 8-byte boundaries, so both building and
// parsing such lists step by this quantum.
constexpr ULONG kQuad = 8;

// Rounds up to the next multiple of 8 by adding 7 and clearing the low three bits: 82 becomes 88,
// 296 stays 296 and 0 stays 0. It works in 64 bits, so a ULONG size near its maximum cannot wrap.
ULONGLONG AlignQuad(ULONGLONG size) {
    return (size + kQuad - 1) & ~ULONGLONG{kQuad - 1};
}

// The two lengths of a property IRP: request is the input buffer holding the KSPROPERTY or
// KSP_PIN, and data is the output buffer the reply goes into.
struct IoLengths {
    ULONG request;
    ULONG data;
};

IoLengths LengthsOf(IRP* irp) {
    const IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    return {location->Parameters.DeviceIoControl.InputBufferLength,
            location->Parameters.DeviceIoControl.OutputBufferLength};
}

// The pin a KSP_PIN request names on the request's filter.
struct PinTarget {
    KSFILTER* filter = nullptr;
    const KSPIN_DESCRIPTOR_EX* pin = nullptr;
    KSP_PIN request{};
};

// Resolves the filter from the IRP and bounds-checks the pin id against the descriptor. A missing
// filter or descriptor gives STATUS_INVALID_DEVICE_REQUEST, and an absent pin array or an id at or
// past the count gives STATUS_INVALID_PARAMETER. The request is copied first so later reads use
// the local, aligned copy.
NTSTATUS TargetOf(IRP* irp, const KSIDENTIFIER* request, PinTarget* target) {
    target->filter = KsGetFilterFromIrp(irp);
    const KSFILTER_DESCRIPTOR* descriptor = target->filter != nullptr ? target->filter->Descriptor : nullptr;
    if (descriptor == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The dispatcher has checked the request holds at least the item's MinProperty (a KSP_PIN).
    std::memcpy(&target->request, request, sizeof(target->request));
    if (descriptor->PinDescriptors == nullptr || target->request.PinId >= descriptor->PinDescriptorsCount) {
        return STATUS_INVALID_PARAMETER;
    }
    target->pin = &descriptor->PinDescriptors[target->request.PinId];
    return STATUS_SUCCESS;
}

// A fixed-size value: the dispatcher has checked the buffer holds MinData bytes.
template <typename Value>
NTSTATUS Reply(IRP* irp, PVOID data, const Value& value) {
    // The reply's size is the value's size, which each item's MinData in kPinItems matches.
    std::memcpy(data, &value, sizeof(value));
    irp->IoStatus.Information = sizeof(value);
    return STATUS_SUCCESS;
}

// A reply whose size only the host knows: a buffer of no bytes asks for it (STATUS_BUFFER_OVERFLOW),
// a shorter one than the reply is refused (STATUS_BUFFER_TOO_SMALL); both report the size.
template <typename Fill>
NTSTATUS SizedReply(IRP* irp, PVOID data, ULONGLONG size, Fill&& fill) {
    // Information and the KSMULTIPLE_ITEM Size field both hold the size as a ULONG, so larger
    // replies are refused rather than truncated.
    if (size > 0xFFFFFFFFull) {
        return STATUS_INVALID_PARAMETER;
    }
    // Information is set before the length checks, so the zero-length probe and the too-short
    // refusal both report the size the caller must supply.
    irp->IoStatus.Information = static_cast<ULONG_PTR>(size);
    const ULONG dataLength = LengthsOf(irp).data;
    if (dataLength == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (dataLength < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The fill runs only once the buffer is known to hold all size bytes.
    fill(static_cast<UCHAR*>(data));
    return STATUS_SUCCESS;
}

// A KSMULTIPLE_ITEM of fixed-size items.
template <typename Item>
NTSTATUS ReplyItems(IRP* irp, PVOID data, const Item* items, ULONG count) {
    // The size is computed in 64 bits so a large count cannot wrap. Three 24-byte KSPIN_MEDIUM
    // items, for example, add 72 bytes after the header.
    const ULONGLONG size = sizeof(KSMULTIPLE_ITEM) + ULONGLONG{count} * sizeof(Item);
    return SizedReply(irp, data, size, [&](UCHAR* out) {
        const KSMULTIPLE_ITEM header{static_cast<ULONG>(size), count};
        std::memcpy(out, &header, sizeof(header));
        if (count != 0) {
            std::memcpy(out + sizeof(header), items, count * sizeof(Item));
        }
    });
}

// Every per-pin getter goes through here: read runs only when the pin resolves, and any resolution
// error is returned unchanged.
template <typename Read>
NTSTATUS ReplyForPin(IRP* irp, KSIDENTIFIER* request, Read&& read) {
    PinTarget target;
    if (const NTSTATUS status = TargetOf(irp, request, &target); !NT_SUCCESS(status)) {
        return status;
    }
    return read(target);
}

// CTYPES carries a plain KSPROPERTY with no pin id, so it resolves the filter directly. A
// descriptor with no pin array reports zero pin types.
NTSTATUS GetCTypes(IRP* irp, KSIDENTIFIER*, PVOID data) {
    const KSFILTER* filter = KsGetFilterFromIrp(irp);
    if (filter == nullptr || filter->Descriptor == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG count =
        filter->Descriptor->PinDescriptors != nullptr ? filter->Descriptor->PinDescriptorsCount : 0;
    return Reply(irp, data, count);
}

// The current count comes from the open-instance tally, which relies on the control mutex the
// dispatch holds.
NTSTATUS GetCInstances(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        const KSPIN_CINSTANCES instances{t.pin->InstancesPossible,
                                         kv::ks::detail::OpenPinInstances(t.filter, t.request.PinId)};
        return Reply(irp, data, instances);
    });
}

NTSTATUS GetNecessaryInstances(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request,
                       [&](const PinTarget& t) { return Reply(irp, data, t.pin->InstancesNecessary); });
}

NTSTATUS GetDataFlow(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request,
                       [&](const PinTarget& t) { return Reply(irp, data, t.pin->PinDescriptor.DataFlow); });
}

NTSTATUS GetCommunication(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        return Reply(irp, data, t.pin->PinDescriptor.Communication);
    });
}

NTSTATUS GetCategory(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        // A pin without a category answers STATUS_NOT_FOUND instead of a GUID.
        const GUID* category = t.pin->PinDescriptor.Category;
        return category == nullptr ? STATUS_NOT_FOUND : Reply(irp, data, *category);
    });
}

// The names the platform gives its own pin names and categories.
struct KnownName {
    const GUID* guid;
    const char16_t* name;
};
// Pins are matched by GUID value, not by pointer, so a descriptor may point at its own copy of
// these GUIDs.
const KnownName kKnownNames[] = {
    {&PINNAME_VIDEO_CAPTURE, u"Capture"},
    {&PINNAME_VIDEO_PREVIEW, u"Preview"},
    {&PINNAME_VIDEO_ANALOGVIDEOIN, u"Analog Video In"},
    {&PINNAME_VIDEO_VBI, u"VBI"},
};

// A null GUID finds no name, so a missing name or category falls through to the next choice.
const char16_t* KnownNameOf(const GUID* guid) {
    for (const KnownName& known : kKnownNames) {
        if (guid != nullptr && *known.guid == *guid) {
            return known.name;
        }
    }
    return nullptr;
}

// The pin's name, else its category's; a GUID without a known name is shown in registry form.
NTSTATUS GetName(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    // The order of precedence is the pin name's known text, then the category's known text, then
    // the registry form of the name if present, else of the category. For example, a null name
    // with category PINNAME_VIDEO_PREVIEW yields "Preview". With neither GUID present, the reply
    // is STATUS_NOT_FOUND.
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        const GUID* name = t.pin->PinDescriptor.Name;
        const GUID* category = t.pin->PinDescriptor.Category;
        std::u16string text;
        if (const char16_t* known = KnownNameOf(name)) {
            text = known;
        } else if (const char16_t* knownCategory = KnownNameOf(category)) {
            text = knownCategory;
        } else if (name != nullptr || category != nullptr) {
            const std::string registry = kv::guid::ToString(name != nullptr ? *name : *category);
            // The registry string is 8-bit; assign widens each character to a char16_t.
            text.assign(registry.begin(), registry.end());
        } else {
            return STATUS_NOT_FOUND;
        }
        // The size counts the terminating zero: "Capture" has 7 characters, which take 16 bytes.
        const ULONGLONG size = (text.size() + 1) * sizeof(char16_t);
        return SizedReply(irp, data, size, [&](UCHAR* out) { std::memcpy(out, text.c_str(), size); });
    });
}

NTSTATUS GetInterfaces(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        const KSPIN_DESCRIPTOR& p = t.pin->PinDescriptor;
        // A pin that declares no interfaces reports the single standard streaming interface, so
        // the reply always holds at least one item.
        if (p.Interfaces == nullptr || p.InterfacesCount == 0) {
            static constexpr KSPIN_INTERFACE kStandard = {KSINTERFACESETID_Standard,
                                                          KSINTERFACE_STANDARD_STREAMING, 0};
            return ReplyItems(irp, data, &kStandard, 1);
        }
        return ReplyItems(irp, data, p.Interfaces, p.InterfacesCount);
    });
}

NTSTATUS GetMediums(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        const KSPIN_DESCRIPTOR& p = t.pin->PinDescriptor;
        // A pin that declares no mediums likewise reports the one standard medium that joins any
        // instance.
        if (p.Mediums == nullptr || p.MediumsCount == 0) {
            static constexpr KSPIN_MEDIUM kStandard = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
            return ReplyItems(irp, data, &kStandard, 1);
        }
        return ReplyItems(irp, data, p.Mediums, p.MediumsCount);
    });
}

// The pin's ranges, each at an 8-byte boundary after the header. This host's descriptors carry no
// constrained ranges, so the constrained list is the same one.
NTSTATUS GetDataRanges(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](const PinTarget& t) {
        const KSPIN_DESCRIPTOR& p = t.pin->PinDescriptor;
        std::vector<const KSDATARANGE*> ranges;
        // The size starts with the list header. Null range pointers are skipped, so they add
        // neither bytes nor count.
        ULONGLONG size = sizeof(KSMULTIPLE_ITEM);
        for (ULONG i = 0; p.DataRanges != nullptr && i < p.DataRangesCount; ++i) {
            if (p.DataRanges[i] != nullptr) {
                ranges.push_back(p.DataRanges[i]);
                // Each range takes its FormatSize rounded up to 8. An 82-byte
                // KSDATAFORMAT_WAVEFORMATEX range therefore occupies 88 bytes, and the next range
                // starts aligned.
                size += AlignQuad(p.DataRanges[i]->FormatSize);
            }
        }
        return SizedReply(irp, data, size, [&](UCHAR* out) {
            const KSMULTIPLE_ITEM header{static_cast<ULONG>(size), static_cast<ULONG>(ranges.size())};
            // Zeroing the whole reply first gives the padding between ranges defined contents.
            std::memset(out, 0, static_cast<size_t>(size));
            std::memcpy(out, &header, sizeof(header));
            size_t offset = sizeof(header);
            for (const KSDATARANGE* range : ranges) {
                std::memcpy(out + offset, range, range->FormatSize);
                offset += static_cast<size_t>(AlignQuad(range->FormatSize));
            }
        });
    });
}

// The caller's ranges: a KSMULTIPLE_ITEM after the KSP_PIN, every range inside both the list's
// Size and the request, each at least a KSDATARANGE.
NTSTATUS CallerRangeOffsets(const UCHAR* list, ULONG available, std::vector<ULONG>* offsets) {
    // The header is read with memcpy, so no alignment of the caller's buffer is assumed.
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, list, sizeof(header));
    // The list's Size must cover at least its own header and must not reach past the bytes the
    // request holds after the KSP_PIN.
    if (header.Size < sizeof(header) || header.Size > available) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG offset = sizeof(header);
    for (ULONG i = 0; i < header.Count; ++i) {
        // Offset is compared before subtracting, because alignment can push it past Size. For
        // example, with Size 100, a 90-byte range at offset 8 moves the next offset to 104. A
        // second range then fails here instead of wrapping the subtraction.
        if (offset > header.Size || header.Size - offset < sizeof(KSDATARANGE)) {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG formatSize;
        std::memcpy(&formatSize, list + offset, sizeof(formatSize));
        // Each range must be at least a KSDATARANGE and fit in what remains of Size. A zero Count
        // yields no offsets.
        if (formatSize < sizeof(KSDATARANGE) || formatSize > header.Size - offset) {
            return STATUS_INVALID_PARAMETER;
        }
        offsets->push_back(static_cast<ULONG>(offset));
        offset = AlignQuad(offset + formatSize);
    }
    return STATUS_SUCCESS;
}

// The caller's ranges in their order, each against the pin's ranges in theirs: the first answer
// other than STATUS_NO_MATCH is the reply (with a zero-length buffer, the format's size).
NTSTATUS GetDataIntersection(IRP* irp, KSIDENTIFIER* request, PVOID data) {
    return ReplyForPin(irp, request, [&](PinTarget& t) {
        const IoLengths lengths = LengthsOf(irp);
        // The list follows the KSP_PIN directly. The item's MinProperty guarantees the header
        // fits, so the length subtraction below cannot underflow.
        const auto* list = reinterpret_cast<const UCHAR*>(request) + sizeof(KSP_PIN);
        std::vector<ULONG> offsets;
        if (const NTSTATUS status = CallerRangeOffsets(list, lengths.request - sizeof(KSP_PIN), &offsets);
            !NT_SUCCESS(status)) {
            return status;
        }
        // The handler writes the format through its layouts: an aligned buffer of exactly the
        // caller's length, copied out.
        auto out = std::make_unique_for_overwrite<UCHAR[]>(lengths.data);
        // Each caller range is copied into its own allocation, so the handler sees it aligned and
        // exactly FormatSize bytes long.
        for (const ULONG offset : offsets) {
            ULONG formatSize;
            std::memcpy(&formatSize, list + offset, sizeof(formatSize));
            auto caller = std::make_unique_for_overwrite<UCHAR[]>(formatSize);
            std::memcpy(caller.get(), list + offset, formatSize);
            ULONG dataSize = 0;
            const NTSTATUS status = kv::ks::detail::IntersectWithPinRanges(
                t.filter, irp, &t.request, reinterpret_cast<const KSDATARANGE*>(caller.get()), lengths.data,
                lengths.data != 0 ? out.get() : nullptr, &dataSize);
            if (status == STATUS_NO_MATCH) {
                continue;
            }
            // Any answer but STATUS_NO_MATCH ends the search. Its size goes back even on
            // STATUS_BUFFER_OVERFLOW or STATUS_BUFFER_TOO_SMALL, so the caller learns the length
            // to retry with.
            irp->IoStatus.Information = dataSize;
            if (NT_SUCCESS(status)) {
                // The format reaches the caller's buffer only on success.
                std::memcpy(data, out.get(), dataSize);
            }
            return status;
        }
        // Either every caller range was declined or the list was empty.
        irp->IoStatus.Information = 0;
        return STATUS_NO_MATCH;
    });
}

// Builds a get-only item: no set handler and no further support or relation data. MinProperty and
// MinData let the dispatcher check the buffers before the handler runs.
constexpr KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData) {
    return KSPROPERTY_ITEM{id, get, minProperty, minData, nullptr, nullptr, 0, nullptr, nullptr, 0};
}

// Items with a MinData of zero have variable-size replies and check the output length themselves
// through SizedReply. DATAINTERSECTION's MinProperty includes the list header that
// CallerRangeOffsets reads, and CONSTRAINEDDATARANGES reuses the plain range handler.
const KSPROPERTY_ITEM kPinItems[] = {
    Item(KSPROPERTY_PIN_CINSTANCES, GetCInstances, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES)),
    Item(KSPROPERTY_PIN_CTYPES, GetCTypes, sizeof(KSPROPERTY), sizeof(ULONG)),
    Item(KSPROPERTY_PIN_DATAFLOW, GetDataFlow, sizeof(KSP_PIN), sizeof(KSPIN_DATAFLOW)),
    Item(KSPROPERTY_PIN_DATARANGES, GetDataRanges, sizeof(KSP_PIN), 0),
    Item(KSPROPERTY_PIN_DATAINTERSECTION, GetDataIntersection, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0),
    Item(KSPROPERTY_PIN_INTERFACES, GetInterfaces, sizeof(KSP_PIN), 0),
    Item(KSPROPERTY_PIN_MEDIUMS, GetMediums, sizeof(KSP_PIN), 0),
    Item(KSPROPERTY_PIN_COMMUNICATION, GetCommunication, sizeof(KSP_PIN), sizeof(KSPIN_COMMUNICATION)),
    Item(KSPROPERTY_PIN_NECESSARYINSTANCES, GetNecessaryInstances, sizeof(KSP_PIN), sizeof(ULONG)),
    Item(KSPROPERTY_PIN_CATEGORY, GetCategory, sizeof(KSP_PIN), sizeof(GUID)),
    Item(KSPROPERTY_PIN_NAME, GetName, sizeof(KSP_PIN), 0),
    Item(KSPROPERTY_PIN_CONSTRAINEDDATARANGES, GetDataRanges, sizeof(KSP_PIN), 0),
};
const KSPROPERTY_SET kHostFilterSets[] = {KsPropertySet(&KSPROPSETID_Pin, kPinItems)};
const KSAUTOMATION_TABLE kHostFilterTable = KsAutomationTable(kHostFilterSets);

}  // namespace

namespace kv::ks::detail {

const KSAUTOMATION_TABLE& HostFilterAutomation() {
    return kHostFilterTable;
}

// GUID_NULL on either side acts as a wildcard, so a range with a null SubFormat is compatible with
// any subformat of its major format.
bool RangeTypesCompatible(const KSDATARANGE& range, const KSDATAFORMAT& format) {
    const auto same = [](const GUID& a, const GUID& b) { return a == b || a == GUID_NULL || b == GUID_NULL; };
    return same(range.MajorFormat, format.MajorFormat) && same(range.SubFormat, format.SubFormat) &&
           same(range.Specifier, format.Specifier);
}

NTSTATUS IntersectWithPinRanges(KSFILTER* filter, IRP* irp, KSP_PIN* request, const KSDATARANGE* caller,
                                ULONG bufferSize, void* buffer, ULONG* dataSize) {
    *dataSize = 0;
    // The pin id is not rechecked here. The caller must already have bounds-checked it, as
    // TargetOf does.
    const KSPIN_DESCRIPTOR_EX& pin = filter->Descriptor->PinDescriptors[request->PinId];
    for (ULONG i = 0; pin.PinDescriptor.DataRanges != nullptr && i < pin.PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* ours = pin.PinDescriptor.DataRanges[i];
        if (ours == nullptr || !RangeTypesCompatible(*ours, *caller)) {
            continue;
        }
        NTSTATUS status;
        if (pin.IntersectHandler != nullptr) {
            // The handler receives both the caller's range and the matching pin range, and decides
            // the format itself.
            status = pin.IntersectHandler(filter, irp, request, caller, ours, bufferSize, buffer, dataSize);
        } else {
            // Without a handler the pin's own range header is the format.
            *dataSize = sizeof(KSDATAFORMAT);
            if (bufferSize == 0) {
                status = STATUS_BUFFER_OVERFLOW;
            } else if (bufferSize < sizeof(KSDATAFORMAT)) {
                status = STATUS_BUFFER_TOO_SMALL;
            } else {
                std::memcpy(buffer, ours, sizeof(KSDATAFORMAT));
                // The copied header keeps the pin range's FormatSize, for example 296 for a
                // KS_DATARANGE_VIDEO, so it is reset to the 64 bytes actually written.
                static_cast<KSDATAFORMAT*>(buffer)->FormatSize = sizeof(KSDATAFORMAT);
                status = STATUS_SUCCESS;
            }
        }
        // The first compatible pin range that answers anything other than STATUS_NO_MATCH decides
        // the result, errors included.
        if (status != STATUS_NO_MATCH) {
            // A handler cannot have written more than the buffer it was given.
            if (NT_SUCCESS(status) && *dataSize > bufferSize) {
                // Because the status is no longer success, the caller copies nothing. dataSize
                // still carries the size the handler reported.
                return STATUS_BUFFER_OVERFLOW;
            }
            return status;
        }
    }
    *dataSize = 0;
    // Reached when the pin has no ranges, none are type-compatible, or every handler call
    // declined.
    return STATUS_NO_MATCH;
}

}  // namespace kv::ks::detail
