/*
 * Compliance check groups run against the device's open filters. Each Check function walks the
 * PropFilters, sends get, set and basic-support property requests through Ask or SendProperty, and
 * records each expectation in a GroupResult with Expect. The standard table gives the declared
 * request and value sizes that the buffer-length sweeps judge answers against, while the custom
 * sweep learns sizes from ProbeItem. Groups that change settings read the current value first and
 * write it back at the end: ProcAmp values, the decoder standard, and the sub-channel with its
 * brightness entries.
 */
#include "tools/kvcap/ComplianceChecks.h"

#include <algorithm>
#include <cstring>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsStandardEncoderSets.h"
#include "platform/ks/KsStandardPinlessSets.h"
#include "platform/ks/KsStandardSets.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/ComplianceRequests.h"
#include "tools/kvcap/CtlControls.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// What the standard items declare: request and value sizes (0: any value length) and access.
struct StandardItem {
    const GUID* set;
    const char* setName;
    ULONG id;
    // request is the input length of the item's request and data the expected value length. They
    // match where the value structure repeats its request, and differ for the encoder rows, whose
    // 24-byte request is a bare KSPROPERTY with a 4-byte value.
    ULONG request;
    ULONG data;
    ULONG access;
};

constexpr ULONG kProcAmpSize = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
// One row per set and id. VideoControl id 2 has data 0, so any value length is accepted for it.
// The encoder rows skip the short-request probe because their request is no longer than a
// KSPROPERTY.
const StandardItem kStandardItems[] = {
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "ProcAmp", 0, kProcAmpSize, kProcAmpSize, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "ProcAmp", 1, kProcAmpSize, kProcAmpSize, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "ProcAmp", 2, kProcAmpSize, kProcAmpSize, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "ProcAmp", 3, kProcAmpSize, kProcAmpSize, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, "ProcAmp", 4, kProcAmpSize, kProcAmpSize, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, "VideoControl", 0, 32, 32, kGet},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, "VideoControl", 1, 56, 56, kGet},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, "VideoControl", 2, 40, 0, kGet},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, "VideoControl", 3, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEODECODER, "VideoDecoder", 0, 40, 40, kGet},
    {&PROPSETID_VIDCAP_VIDEODECODER, "VideoDecoder", 1, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEODECODER, "VideoDecoder", 2, 32, 32, kGet},
    {&PROPSETID_VIDCAP_VIDEODECODER, "VideoDecoder", 3, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEODECODER, "VideoDecoder", 4, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_CROSSBAR, "Crossbar", 0, 32, 32, kGet},
    {&PROPSETID_VIDCAP_CROSSBAR, "Crossbar", 1, 64, 64, kGet},
    {&PROPSETID_VIDCAP_CROSSBAR, "Crossbar", 2, 40, 40, kGet},
    {&PROPSETID_VIDCAP_CROSSBAR, "Crossbar", 3, 40, 40, kGet | kSet},
    {&PROPSETID_TUNER, "Tuner", 0, 104, 104, kGet},
    {&PROPSETID_TUNER, "Tuner", 1, 56, 56, kGet},
    {&PROPSETID_TUNER, "Tuner", 2, 32, 32, kGet | kSet},
    {&PROPSETID_TUNER, "Tuner", 3, 32, 32, kGet | kSet},
    {&PROPSETID_TUNER, "Tuner", 4, 56, 56, kSet},
    {&PROPSETID_TUNER, "Tuner", 5, 32, 32, kGet | kSet},
    {&PROPSETID_TUNER, "Tuner", 6, 40, 40, kGet},
    {&PROPSETID_TUNER, "Tuner", 7, 48, 48, kGet},
    {&PROPSETID_VIDCAP_TVAUDIO, "TVAudio", 0, 80, 80, kGet},
    {&PROPSETID_VIDCAP_TVAUDIO, "TVAudio", 1, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_TVAUDIO, "TVAudio", 2, 32, 32, kGet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 0, 48, 48, kGet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 1, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 2, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 3, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 4, 32, 32, kGet | kSet},
    {&PROPSETID_VIDCAP_VIDEOCOMPRESSION, "Compression", 5, 32, 32, kGet | kSet},
    {&ENCAPIPARAM_PEAK_BITRATE, "PeakBitRate", 0, 24, 4, kGet | kSet},
    {&ENCAPIPARAM_BITRATE_MODE, "BitRateMode", 0, 24, 4, kGet | kSet},
    {&ENCAPIPARAM_BITRATE, "BitRate", 0, 24, 4, kGet | kSet},
};

// Filters carrying `set`, in index order.
std::vector<PropFilter*> Carrying(PropFilters& filters, const GUID& set, ULONG id) {
    // A filter is kept when Carries accepts both `set` and `id`; callers pass item 0 or the one
    // item a check exercises.
    std::vector<PropFilter*> found;
    for (PropFilter& filter : filters.All()) {
        if (Carries(filter, set, id)) {
            found.push_back(&filter);
        }
    }
    return found;
}

LONG ProcAmpGet(client::KsHandle handle, ULONG id, NTSTATUS* pStatus) {
    // Request and value both span the whole KSPROPERTY_VIDEOPROCAMP_S, and Value is taken from the
    // answer's copy of that structure, so callers check *pStatus before trusting the number.
    const Answer answer = Ask(handle, PROPSETID_VIDCAP_VIDEOPROCAMP, id, kGet, kProcAmpSize, kProcAmpSize);
    *pStatus = answer.status;
    KSPROPERTY_VIDEOPROCAMP_S value{};
    std::memcpy(&value, answer.bytes.data(), sizeof(value));
    return value.Value;
}
NTSTATUS ProcAmpSet(client::KsHandle handle, ULONG id, LONG value) {
    // The request structure doubles as the value: its KSPROPERTY header carries the set flag,
    // Value holds the new setting, and the whole structure is sent as the value bytes.
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOPROCAMP, id, kSet};
    request.Value = value;
    std::vector<std::uint8_t> bytes(sizeof(request));
    std::memcpy(bytes.data(), &request, sizeof(request));
    return Ask(handle, PROPSETID_VIDCAP_VIDEOPROCAMP, id, kSet, kProcAmpSize, kProcAmpSize, bytes).status;
}

ULONG DecoderWord(client::KsHandle handle, ULONG id, NTSTATUS* pStatus, ULONG index = 0) {
    // The caps structure is 40 bytes and the other decoder items 32. The word read starts right
    // after the 24-byte KSPROPERTY header, with index picking later 4-byte words, so index 0 reads
    // bytes 24 to 27.
    const ULONG size = id == KSPROPERTY_VIDEODECODER_CAPS ? 40 : 32;
    const Answer answer = Ask(handle, PROPSETID_VIDCAP_VIDEODECODER, id, kGet, size, size);
    *pStatus = answer.status;
    ULONG word = 0;
    std::memcpy(&word, answer.bytes.data() + sizeof(KSPROPERTY) + 4 * index, sizeof(word));
    return word;
}
NTSTATUS SetStandard(client::KsHandle handle, ULONG standard) {
    // Same pattern as ProcAmpSet: a full 32-byte decoder structure with a set header and the
    // standard bit in Value.
    KSPROPERTY_VIDEODECODER_S request{};
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, kSet};
    request.Value = standard;
    std::vector<std::uint8_t> bytes(sizeof(request));
    std::memcpy(bytes.data(), &request, sizeof(request));
    return Ask(handle, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, kSet, 32, 32, bytes)
        .status;
}

}  // namespace

GroupResult CheckFiltersOpen(PropFilters& filters) {
    // Fails once for an empty filter list and once for every filter whose handle did not open.
    GroupResult result{"filters open", 0, {}, {}};
    Expect(result, !filters.All().empty(), "the device lists no filter");
    for (const PropFilter& filter : filters.All()) {
        Expect(result, filter.handle != client::kInvalidKsHandle,
               "filter " + std::to_string(filter.index) + " " + filter.path + " did not open");
    }
    return result;
}

GroupResult CheckStandardRequests(PropFilters& filters) {
    GroupResult result{"standard sets: get, set, basic support x buffer lengths", 0, {}, {}};
    // Each carried item is swept with get, set and basic support at every length Lengths yields
    // for its value size, and Broken judges every answer.
    const std::pair<const char*, ULONG> kOps[] = {{"get", kGet}, {"set", kSet}, {"support", kSupport}};
    for (PropFilter& filter : filters.All()) {
        for (const StandardItem& item : kStandardItems) {
            if (!Carries(filter, *item.set, item.id)) {
                continue;
            }
            // A request shorter than the item's structure is refused with its size.
            if (item.request > sizeof(KSPROPERTY)) {
                // Sends only sizeof(KSPROPERTY) bytes of request with a large value buffer. The
                // answer must be STATUS_BUFFER_TOO_SMALL and report the item's full request size,
                // e.g. 40 for VideoDecoder id 0.
                const Answer shortRequest =
                    Ask(filter.handle, *item.set, item.id, kGet, sizeof(KSPROPERTY), kLarge);
                Expect(
                    result,
                    shortRequest.status == STATUS_BUFFER_TOO_SMALL && shortRequest.returned == item.request,
                    Where(filter, item.setName, item.id, "get", kLarge) + "a 24-byte request answered " +
                        StatusText(shortRequest.status));
            }
            for (const auto& [name, flags] : kOps) {
                for (const ULONG length : Lengths(item.data)) {
                    // A set sends back what a get of the same length returned.
                    std::vector<std::uint8_t> value;
                    // Only a set on a settable item, at a length of at least its value size, gets
                    // a real value. Every other set goes out with no value, and Broken judges the
                    // answer against the item's access and the length.
                    if (flags == kSet && length >= item.data && (item.access & kSet) != 0) {
                        const Answer got = Ask(filter.handle, *item.set, item.id, kGet, item.request, length);
                        if (!NT_SUCCESS(got.status)) {
                            continue;  // a write-only item has no value to write back
                        }
                        value = got.bytes;
                        // A structure item's value begins with its request: it becomes a set.
                        if (item.data == item.request && value.size() >= sizeof(KSPROPERTY)) {
                            // The got bytes open with the get header. Overwriting it with a set
                            // header for the same item turns the buffer into a set request that
                            // writes the current value back.
                            const KSPROPERTY property{*item.set, item.id, kSet};
                            std::memcpy(value.data(), &property, sizeof(property));
                        }
                    }
                    const Answer answer =
                        Ask(filter.handle, *item.set, item.id, flags, item.request, length, value);
                    // Broken yields an empty string for an acceptable answer, otherwise the
                    // complaint appended to Where's location of filter, set, id, operation and
                    // length.
                    const std::string broken = Broken(flags, item.access, item.data, length, answer);
                    Expect(result, broken.empty(),
                           Where(filter, item.setName, item.id, name, length) + broken);
                }
            }
        }
        // An id past the declared items of a carried set is not found.
        for (const GUID* set : {&PROPSETID_VIDCAP_VIDEOPROCAMP, &PROPSETID_VIDCAP_VIDEOCONTROL,
                                &PROPSETID_VIDCAP_VIDEODECODER, &PROPSETID_VIDCAP_CROSSBAR, &PROPSETID_TUNER,
                                &PROPSETID_VIDCAP_TVAUDIO, &PROPSETID_VIDCAP_VIDEOCOMPRESSION}) {
            // Item 0 stands for the set being carried. Id 64 lies past every id the table lists
            // for these sets (the largest is Tuner 7).
            if (Carries(filter, *set, 0)) {
                const Answer answer = Ask(filter.handle, *set, 64, kGet, 64, 64);
                Expect(result, answer.status == STATUS_NOT_FOUND,
                       "filter " + std::to_string(filter.index) + " id 64 answered " +
                           StatusText(answer.status));
            }
        }
    }
    return result;
}

GroupResult CheckCustomRequests(PropFilters& filters) {
    GroupResult result{"custom set: get, set, basic support x buffer lengths", 0, {}, {}};
    const std::pair<const char*, ULONG> kOps[] = {{"get", kGet}, {"set", kSet}, {"support", kSupport}};
    for (PropFilter& filter : filters.All()) {
        // Filters without a custom set are skipped. For the rest, every KnownItems id is probed,
        // and ProbeItem's minimum length and access take the place of the table the standard sweep
        // uses.
        if (!filter.set) {
            continue;
        }
        for (const ULONG id : KnownItems()) {
            const ItemShape shape = ProbeItem(filter.handle, *filter.set, id);
            // Items the filter does not answer are left out rather than counted as failures.
            if (shape.status == STATUS_NOT_FOUND) {
                continue;
            }
            for (const auto& [name, flags] : kOps) {
                for (const ULONG length : Lengths(shape.minimum)) {
                    // Sets write back what a get returned, so the sweep changes no setting.
                    if (flags == kSet && length < shape.minimum) {
                        // A set shorter than the item's minimum goes out with no value and no get
                        // first; its answer is judged like any other.
                        const PropReply reply = SendProperty(filter.handle, *filter.set, id, flags, length);
                        const Answer answer{reply.status, reply.returned, reply.bytes};
                        const std::string broken = Broken(flags, shape.access, shape.minimum, length, answer);
                        Expect(result, broken.empty(), Where(filter, "custom", id, name, length) + broken);
                        continue;
                    }
                    if (flags == kSet && (shape.access & kGet) == 0) {
                        continue;  // a write-only item has no value to write back
                    }
                    std::vector<std::uint8_t> value;
                    if (flags == kSet) {
                        const PropReply got = SendProperty(filter.handle, *filter.set, id, kGet, length);
                        // The get must fill exactly `length` bytes; anything less would leave only
                        // a partial value to write back.
                        if (!NT_SUCCESS(got.status) || got.returned != length) {
                            continue;  // nothing whole to write back at this length
                        }
                        value = got.bytes;
                    }
                    const PropReply reply =
                        SendProperty(filter.handle, *filter.set, id, flags, length, value);
                    // The PropReply is repacked as an Answer so Broken judges the custom and
                    // standard routes by the same rules.
                    const Answer answer{reply.status, reply.returned, reply.bytes};
                    const std::string broken = Broken(flags, shape.access, shape.minimum, length, answer);
                    Expect(result, broken.empty(), Where(filter, "custom", id, name, length) + broken);
                }
            }
        }
    }
    return result;
}

GroupResult CheckProcAmpRanges(PropFilters& filters) {
    GroupResult result{"ProcAmp: declared ranges, ends and outside values", 0, {}, {}};
    // For each ProcAmp control, the declared range must have a positive step and a default within
    // it. Each end and the default are then written and read back: a 0..255 range with default 128
    // writes 0, 255 and 128, then tries -1 and 256.
    for (PropFilter* filter : Carrying(filters, PROPSETID_VIDCAP_VIDEOPROCAMP, 0)) {
        for (const Control& control : Controls()) {
            if (control.kind != ControlKind::ProcAmp) {
                continue;
            }
            const std::string where = "filter " + std::to_string(filter->index) + " " + control.name + ": ";
            const auto range = ReadDeclaredRange(filter->handle, control);
            Expect(result,
                   range.has_value() && range->defaultValue.has_value() && range->step > 0 &&
                       range->minimum <= *range->defaultValue && *range->defaultValue <= range->maximum,
                   where + "no stepped range with a default inside it");
            if (!range) {
                continue;
            }
            NTSTATUS status = STATUS_SUCCESS;
            // Read before any write so the closing restore puts the control back where the sweep
            // found it.
            const LONG original = ProcAmpGet(filter->handle, control.id, &status);
            Expect(result, NT_SUCCESS(status), where + "get answered " + StatusText(status));
            for (const LONG end : {range->minimum, range->maximum, *range->defaultValue}) {
                Expect(result, NT_SUCCESS(ProcAmpSet(filter->handle, control.id, end)),
                       where + "set of a range end failed");
                Expect(result, ProcAmpGet(filter->handle, control.id, &status) == end,
                       where + "range end " + std::to_string(end) + " did not read back");
            }
            // Outside the range the device keeps answering, and the old value can be restored.
            for (const LONG outside : {range->minimum - 1, range->maximum + 1}) {
                // The set's status is not judged, so refusing or clamping an outside value both
                // pass; only the get after it must succeed.
                ProcAmpSet(filter->handle, control.id, outside);
                ProcAmpGet(filter->handle, control.id, &status);
                Expect(result, NT_SUCCESS(status),
                       where + "get after an outside value answered " + StatusText(status));
            }
            Expect(result,
                   NT_SUCCESS(ProcAmpSet(filter->handle, control.id, original)) &&
                       ProcAmpGet(filter->handle, control.id, &status) == original,
                   where + "the original value did not come back");
        }
    }
    return result;
}

GroupResult CheckDecoderStandards(PropFilters& filters) {
    GroupResult result{"video decoder: standards, line counts", 0, {}, {}};
    for (PropFilter* filter : Carrying(filters, PROPSETID_VIDCAP_VIDEODECODER, 0)) {
        const std::string where = "filter " + std::to_string(filter->index) + ": ";
        NTSTATUS status = STATUS_SUCCESS;
        // Per decoder filter, the caps word lists the supported standard bits and must not be
        // empty; the standard in force is read next for the restore.
        const ULONG supported = DecoderWord(filter->handle, KSPROPERTY_VIDEODECODER_CAPS, &status);
        Expect(result, NT_SUCCESS(status) && supported != 0, where + "caps name no standard");
        const ULONG original = DecoderWord(filter->handle, KSPROPERTY_VIDEODECODER_STANDARD, &status);
        // Bits 0x1 through 0x100000 are tried, and the 0x1FFFF7 mask leaves out only 0x8. A
        // supported bit must set, read back and give the expected line count; an unsupported one
        // must be refused with STATUS_INVALID_PARAMETER.
        for (ULONG bit = 1; bit <= 0x100000; bit <<= 1) {
            if ((0x1FFFF7 & bit) == 0) {
                continue;
            }
            const std::string name = where + StandardName(bit) + ": ";
            const NTSTATUS set = SetStandard(filter->handle, bit);
            if ((supported & bit) == 0) {
                Expect(result, set == STATUS_INVALID_PARAMETER,
                       name + "an unsupported standard answered " + StatusText(set));
                continue;
            }
            Expect(result, NT_SUCCESS(set), name + "set answered " + StatusText(set));
            Expect(result, DecoderWord(filter->handle, KSPROPERTY_VIDEODECODER_STANDARD, &status) == bit,
                   name + "did not read back");
            const ULONG lines = DecoderWord(filter->handle, KSPROPERTY_VIDEODECODER_STATUS, &status);
            // Bits inside 0xA07 expect 525 lines and all others 625: 0x200 & 0xA07 = 0x200 gives
            // 525, while 0x10 & 0xA07 = 0 gives 625.
            const ULONG expected = (bit & 0xA07) != 0 ? 525 : 625;
            Expect(result, NT_SUCCESS(status) && lines == expected,
                   name + "status reports " + std::to_string(lines) + " lines");
        }
        // A stored standard the model refuses (a store written for another model) cannot come
        // back; 0 asks for the model's own default instead.
        const ULONG restore = (supported & original) != 0 ? original : 0;
        // A stored 0x10 on a model whose caps lack 0x10 becomes 0, while a supported 0x10 is
        // written back as it is.
        Expect(result, NT_SUCCESS(SetStandard(filter->handle, restore)),
               where + "the original standard did not come back");
    }
    return result;
}

GroupResult CheckFrameRates(PropFilters& filters) {
    GroupResult result{"video control: frame rates, actual rate", 0, {}, {}};
    for (PropFilter* filter :
         Carrying(filters, PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES)) {
        const std::string where = "filter " + std::to_string(filter->index) + ": ";
        // With no value buffer, the frame-rate list must answer STATUS_BUFFER_OVERFLOW and the
        // size it needs. That size is 16 or 24: an 8-byte KSMULTIPLE_ITEM header plus one or two
        // 8-byte intervals.
        const Answer sizing = Ask(filter->handle, PROPSETID_VIDCAP_VIDEOCONTROL,
                                  KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet, 40, 0);
        Expect(result,
               sizing.status == STATUS_BUFFER_OVERFLOW && (sizing.returned == 16 || sizing.returned == 24),
               where + "no buffer answered " + StatusText(sizing.status) + " needing " +
                   std::to_string(sizing.returned));
        const Answer list = Ask(filter->handle, PROPSETID_VIDCAP_VIDEOCONTROL,
                                KSPROPERTY_VIDEOCONTROL_FRAME_RATES, kGet, 40, 64);
        KSMULTIPLE_ITEM header{};
        std::memcpy(&header, list.bytes.data(), sizeof(header));
        // Size must match both the bytes returned and the count: Count 2 means Size 8 + 8*2 = 24.
        Expect(result,
               NT_SUCCESS(list.status) && header.Size == list.returned &&
                   header.Size == 8 + 8 * header.Count && header.Count >= 1 && header.Count <= 2,
               where + "the list is not a counted list of one or two intervals");
        // Count comes from the device, so at most two intervals are read, from bytes 8 to 23 of
        // the 64-byte answer, and none are read when the list get failed.
        for (ULONG i = 0; NT_SUCCESS(list.status) && i < header.Count && i < 2; ++i) {
            LONGLONG interval = 0;
            std::memcpy(&interval, list.bytes.data() + 8 + 8 * i, sizeof(interval));
            Expect(result, interval >= 166833 && interval <= 400000,
                   where + "interval " + std::to_string(interval) + " is no field or frame time");
        }
        const Answer actual = Ask(filter->handle, PROPSETID_VIDCAP_VIDEOCONTROL,
                                  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, kGet, 56, 56);
        KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S rate{};
        std::memcpy(&rate, actual.bytes.data(), sizeof(rate));
        // The actual rate must be exactly one of two values, not merely within the interval bounds
        // above.
        Expect(result,
               NT_SUCCESS(actual.status) &&
                   (rate.CurrentActualFrameRate == 166833 || rate.CurrentActualFrameRate == 200000),
               where + "the actual rate is " + std::to_string(rate.CurrentActualFrameRate));
    }
    return result;
}

GroupResult CheckCrossRoutes(PropFilters& filters) {
    GroupResult result{"custom and standard routes share the settings", 0, {}, {}};
    constexpr ULONG kSubChannel = KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER;
    for (PropFilter* filter : Carrying(filters, PROPSETID_VIDCAP_VIDEOPROCAMP, 0)) {
        // Filters whose custom set lacks the sub-channel item are skipped.
        if (!filter->set || !Carries(*filter, *filter->set, kSubChannel)) {
            continue;
        }
        const std::string where = "filter " + std::to_string(filter->index) + ": ";
        // Writes the channel as a 4-byte set of the custom item and returns only its status.
        auto selectSubChannel = [&](ULONG channel) {
            std::vector<std::uint8_t> word(4);
            std::memcpy(word.data(), &channel, 4);
            return SendProperty(filter->handle, *filter->set, kSubChannel, kSet, 4, word).status;
        };
        const PropReply saved = SendProperty(filter->handle, *filter->set, kSubChannel, kGet, 4);
        ULONG original = 0;
        // At most four bytes are copied; an empty answer leaves original at 0, so channel 0 is
        // reselected at the end.
        std::memcpy(&original, saved.bytes.data(), std::min<std::size_t>(4, saved.bytes.size()));
        NTSTATUS status = STATUS_SUCCESS;
        // The custom sub-channel item picks the entry the ProcAmp items read and write.
        const LONG values[] = {57, 201};
        LONG before[2] = {};
        // Both brightness values are read before any write so each channel can be given its own
        // value back afterwards.
        for (ULONG channel = 0; channel < 2; ++channel) {
            selectSubChannel(channel);
            before[channel] = ProcAmpGet(filter->handle, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &status);
        }
        for (ULONG channel = 0; channel < 2; ++channel) {
            Expect(result, NT_SUCCESS(selectSubChannel(channel)), where + "sub-channel select failed");
            Expect(
                result,
                NT_SUCCESS(ProcAmpSet(filter->handle, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, values[channel])),
                where + "brightness set failed");
        }
        // Both writes happen before either read-back, so if the two channels shared one entry,
        // channel 0 would read 201 instead of 57.
        for (ULONG channel = 0; channel < 2; ++channel) {
            selectSubChannel(channel);
            Expect(result,
                   ProcAmpGet(filter->handle, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &status) == values[channel],
                   where + "sub-channel " + std::to_string(channel) + " does not keep its own brightness");
            // Restored right after its check, while that channel is still selected.
            ProcAmpSet(filter->handle, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, before[channel]);
        }
        // Reselecting the saved sub-channel last leaves the selection as the check found it.
        selectSubChannel(original);
    }
    return result;
}

}  // namespace kvcap
