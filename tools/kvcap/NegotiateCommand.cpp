// kvcap negotiate: a caller's range built from one of the pin's own, the pin's data intersection
// through the client calls, and a pin created in STOP with the format that came out.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/ks/KsGuids.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/FilterView.h"
#include "tools/kvcap/PinQueries.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

namespace client = kv::ks::client;

// Any kind other than "audio" or "vbi" maps to video; the --pin check lets only the three names
// through.
const GUID& MajorOfKind(const std::string& kind) {
    if (kind == "audio") {
        return KSDATAFORMAT_TYPE_AUDIO;
    }
    return kind == "vbi" ? KSDATAFORMAT_TYPE_VBI : KSDATAFORMAT_TYPE_VIDEO;
}

// The first output pin whose ranges are of the asked kind; with `preview` the first of the preview
// category, without it the first of any other. Its ranges come back in `ranges`.
std::optional<ULONG> FindPin(client::KsHandle filter, const std::string& kind, bool preview,
                             std::vector<AlignedBytes>& ranges) {
    // Checks the pins in id order. A pin whose flow query fails counts as not an output pin, and
    // one whose category query fails counts as not a preview pin.
    ULONG count = 0;
    if (!NT_SUCCESS(QueryPinCount(filter, &count))) {
        return std::nullopt;
    }
    for (ULONG id = 0; id < count; ++id) {
        KSPIN_DATAFLOW flow{};
        GUID category{};
        if (!NT_SUCCESS(QueryPinDataFlow(filter, id, &flow)) || flow != KSPIN_DATAFLOW_OUT) {
            continue;
        }
        const bool isPreview =
            NT_SUCCESS(QueryPinCategory(filter, id, &category)) && category == PINNAME_VIDEO_PREVIEW;
        // `ranges` is overwritten by each candidate's query and is cleared when no pin matches.
        // Only the first range's major type decides the kind, and a pin with no ranges is skipped.
        if (isPreview != preview || !NT_SUCCESS(QueryPinRanges(filter, id, &ranges)) || ranges.empty() ||
            ranges[0].As<KSDATARANGE>()->MajorFormat != MajorOfKind(kind)) {
            continue;
        }
        return id;
    }
    ranges.clear();
    return std::nullopt;
}

// The bitmap header and config of a video range, by layout; null when the range is too short.
struct VideoView {
    // All three point into the range's own bytes: they stay usable only while that AlignedBytes is
    // alive and not reallocated.
    KS_VIDEO_STREAM_CONFIG_CAPS* caps = nullptr;
    KS_BITMAPINFOHEADER* bitmap = nullptr;
    REFERENCE_TIME* average = nullptr;
};

// Picks the layout from the header's Specifier; other specifiers, or a range too short for its
// layout, give the all-null view that callers test through `bitmap`.
VideoView ViewOf(AlignedBytes& range) {
    const auto* header = range.As<KSDATARANGE>();
    if (header == nullptr) {
        return {};
    }
    if (header->Specifier == FORMAT_VideoInfo) {
        if (auto* r = range.As<KS_DATARANGE_VIDEO>()) {
            return {&r->ConfigCaps, &r->VideoInfoHeader.bmiHeader, &r->VideoInfoHeader.AvgTimePerFrame};
        }
    } else if (header->Specifier == FORMAT_VideoInfo2) {
        if (auto* r = range.As<KS_DATARANGE_VIDEO2>()) {
            return {&r->ConfigCaps, &r->VideoInfoHeader.bmiHeader, &r->VideoInfoHeader.AvgTimePerFrame};
        }
    } else if (header->Specifier == FORMAT_MPEG2Video) {
        if (auto* r = range.As<KS_DATARANGE_MPEG2_VIDEO>()) {
            return {&r->ConfigCaps, &r->VideoInfoHeader.hdr.bmiHeader,
                    &r->VideoInfoHeader.hdr.AvgTimePerFrame};
        }
    }
    return {};
}

// How many of the given fields the range already has.
int Matches(AlignedBytes range, const NegotiateArgs& args, const std::optional<GUID>& subtype) {
    // Each satisfied field adds one, since a bool converts to 0 or 1. Audio channels must equal
    // the maximum, while bits and rate need only fall in the range. A video range of 640x480 with
    // intervals 333333..666666 scores 2 against --size 640x480 --interval 333333.
    int score = 0;
    if (auto* audio = range.As<KSDATARANGE_AUDIO>();
        audio != nullptr && audio->DataRange.Specifier == FORMAT_WaveFormatEx) {
        score += args.channels && *args.channels == audio->MaximumChannels;
        score += args.bits && *args.bits >= audio->MinimumBitsPerSample &&
                 *args.bits <= audio->MaximumBitsPerSample;
        score += args.rate && *args.rate >= audio->MinimumSampleFrequency &&
                 *args.rate <= audio->MaximumSampleFrequency;
        return score;
    }
    const VideoView view = ViewOf(range);
    if (view.bitmap == nullptr) {
        return 0;
    }
    score += subtype && range.As<KSDATARANGE>()->SubFormat == *subtype;
    // Width and height are set together by --size, so height is present whenever width is.
    score += args.width && *args.width == view.bitmap->biWidth && *args.height == view.bitmap->biHeight;
    score += args.interval && *args.interval >= view.caps->MinFrameInterval &&
             *args.interval <= view.caps->MaxFrameInterval;
    return score;
}

// The caller asks for the given fields: the range is changed to say so.
void Apply(AlignedBytes& range, const NegotiateArgs& args, const std::optional<GUID>& subtype) {
    // For audio the asked bits and rate pin both bounds to one value, and channels set the
    // maximum.
    if (auto* audio = range.As<KSDATARANGE_AUDIO>();
        audio != nullptr && audio->DataRange.Specifier == FORMAT_WaveFormatEx) {
        if (args.channels) {
            audio->MaximumChannels = *args.channels;
        }
        if (args.bits) {
            audio->MinimumBitsPerSample = audio->MaximumBitsPerSample = *args.bits;
        }
        if (args.rate) {
            audio->MinimumSampleFrequency = audio->MaximumSampleFrequency = *args.rate;
        }
        return;
    }
    const VideoView view = ViewOf(range);
    if (view.bitmap == nullptr) {
        return;
    }
    if (subtype) {
        range.As<KSDATARANGE>()->SubFormat = *subtype;
        // FOURCC subtypes carry their code in the first field; RGB ones are uncompressed.
        const bool fourcc = subtype->Data2 == 0 && subtype->Data3 == 0x0010;
        view.bitmap->biCompression = fourcc ? subtype->Data1 : KS_BI_RGB;
    }
    if (args.width) {
        view.bitmap->biWidth = *args.width;
        view.bitmap->biHeight = *args.height;
    }
    if (args.interval) {
        // A caller asking for an interval announces bounds that include it.
        *view.average = *args.interval;
        view.caps->MinFrameInterval = std::min(view.caps->MinFrameInterval, *args.interval);
        view.caps->MaxFrameInterval = std::max(view.caps->MaxFrameInterval, *args.interval);
    }
}

// --range skips the scoring and is only bounds-checked. Otherwise the strict ">" keeps the
// earliest of equal scores, so with no fields given every range scores 0 and range 0 is chosen.
// `ranges` is never empty here, because FindPin returns only pins with ranges.
std::optional<ULONG> ChooseRange(const std::vector<AlignedBytes>& ranges, const NegotiateArgs& args,
                                 const std::optional<GUID>& subtype, std::string& error) {
    if (args.range) {
        if (*args.range >= ranges.size()) {
            error = "--range " + std::to_string(*args.range) + ": the pin offers " +
                    std::to_string(ranges.size()) + " ranges";
            return std::nullopt;
        }
        return *args.range;
    }
    ULONG best = 0;
    int bestScore = -1;
    for (ULONG i = 0; i < ranges.size(); ++i) {
        const int score = Matches(ranges[i], args, subtype);
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

struct Negotiated {
    NegotiatedFormat chosen;
    std::optional<NTSTATUS> setFormatStatus;
    Json framing;
};

// The filter handle is kept open so a pin can be created on it with the intersected format. The
// pin is made only when the intersection succeeded, its framing is read, then it is closed. When
// the intersection failed, `setFormatStatus` stays empty.
bool Negotiate(const NegotiateArgs& args, Negotiated& result, std::string& error) {
    client::KsHandle filter = client::kInvalidKsHandle;
    if (!NegotiateFormat(args, result.chosen, error, &filter)) {
        return false;
    }
    if (NT_SUCCESS(result.chosen.status)) {
        client::KsHandle pin = client::kInvalidKsHandle;
        result.setFormatStatus = ConnectPin(filter, result.chosen.pinId, result.chosen.bytes.data(),
                                            result.chosen.size, GENERIC_READ, &pin);
        if (pin != client::kInvalidKsHandle) {
            if (const auto framing = QueryPinFraming(pin)) {
                result.framing = {{"frames", framing->frames}, {"frame_size", framing->frameSize}};
            }
            client::CloseHandle(pin);
        }
    }
    client::CloseHandle(filter);
    return true;
}

// What a failed intersection means, for the one line that reports it.
std::string WhyIntersectionFailed(NTSTATUS status) {
    // Any other status adds nothing, and the line shows only the status text.
    if (status == STATUS_NO_MATCH) {
        return ": the pin offers no format within the asked range";
    }
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
        return ": --buffer-size is smaller than the format";
    }
    return "";
}

}  // namespace

// Tries the device's filters in order, skipping those that fail to open or lack a matching pin.
// The first filter with the pin decides the result; if its range choice fails, no later filter is
// tried. With `keepFilter` the open filter handle passes to the caller, who must close it;
// otherwise it is closed here.
bool NegotiateFormat(const NegotiateArgs& args, NegotiatedFormat& result, std::string& error,
                     client::KsHandle* keepFilter) {
    std::optional<GUID> subtype;
    if (args.subtype) {
        subtype = ParseSubtype(*args.subtype);
        if (!subtype) {
            error = "--subtype " + *args.subtype + ": not a subtype name or GUID";
            return false;
        }
    }
    for (const DeviceFilter& candidate : DeviceFilters()) {
        if (args.filter && *args.filter != candidate.index) {
            continue;
        }
        client::KsHandle filter = client::kInvalidKsHandle;
        if (!NT_SUCCESS(client::OpenFilter(candidate.path, &filter))) {
            continue;
        }
        std::vector<AlignedBytes> ranges;
        const auto pinId = FindPin(filter, args.pin, args.preview, ranges);
        if (!pinId) {
            client::CloseHandle(filter);
            continue;
        }
        result.filterIndex = candidate.index;
        result.path = candidate.path;
        result.reference = candidate.reference;
        result.pinId = *pinId;
        const auto rangeIndex = ChooseRange(ranges, args, subtype, error);
        if (!rangeIndex) {
            client::CloseHandle(filter);
            return false;
        }
        result.rangeIndex = *rangeIndex;
        // Works on a copy, so the caller's range can be changed while the pin's own list stays as
        // queried.
        AlignedBytes caller = ranges[*rangeIndex];
        Apply(caller, args, subtype);
        Intersection intersection = IntersectPinRange(filter, *pinId, caller, args.bufferSize);
        result.status = intersection.status;
        result.size = intersection.size;
        result.bytes = std::move(intersection.bytes);
        // Only a successful intersection leaves a KSDATAFORMAT in `bytes`; after a size query or a
        // failure they are not read as one.
        if (NT_SUCCESS(result.status)) {
            result.format =
                FormatJson(*reinterpret_cast<const KSDATAFORMAT*>(result.bytes.data()), result.size);
        }
        if (keepFilter != nullptr) {
            *keepFilter = filter;
        } else {
            client::CloseHandle(filter);
        }
        return true;
    }
    // Reached only when no filter had the pin; a failed range choice has returned already.
    const std::string kind = args.preview ? "preview " + args.pin : args.pin;
    error = args.filter ? "filter " + std::to_string(*args.filter) + " has no " + kind + " output pin"
                        : "no filter of the device has an output pin of kind " + kind;
    return false;
}

CLI::App* AddNegotiateCommand(CLI::App& app, NegotiateArgs& args) {
    auto* cmd = app.add_subcommand(
        "negotiate",
        "Intersect a caller's range with a pin's range, then set the format on a new pin in STOP");
    cmd->add_option("--pin", args.pin, "The output pin: video, audio or vbi")
        ->required()
        ->check(CLI::IsMember({"video", "audio", "vbi"}));
    cmd->add_option("--filter", args.filter,
                    "Index of the filter as info lists it (default: the first with the pin)");
    auto* range = cmd->add_option("--range", args.range, "Index of the pin's range to ask for as it is");
    auto* subtype =
        cmd->add_option("--subtype", args.subtype, "Video subtype (YUY2, RGB32, ...) or its GUID");
    // "640x480" or "640X480" sets width 640 and height 480. Text with no x, or a side stoi cannot
    // read (such as "640x"), is rejected as a validation error.
    auto* size = cmd->add_option_function<std::string>(
        "--size",
        [&args](const std::string& text) {
            const auto x = text.find_first_of("xX");
            if (x == std::string::npos) {
                throw CLI::ValidationError("--size", "expected WxH");
            }
            try {
                args.width = std::stoi(text.substr(0, x));
                args.height = std::stoi(text.substr(x + 1));
            } catch (const std::exception&) {
                throw CLI::ValidationError("--size", "expected WxH");
            }
        },
        "Picture size WxH");
    auto* interval = cmd->add_option("--interval", args.interval, "Frame interval in 100 ns units");
    auto* channels = cmd->add_option("--channels", args.channels, "Audio channels");
    auto* bits = cmd->add_option("--bits", args.bits, "Audio bits per sample");
    auto* rate = cmd->add_option("--rate", args.rate, "Audio sample rate in Hz");
    // The field options cannot be combined with --range, which asks for a range unchanged, and
    // video fields cannot be mixed with audio ones.
    for (auto* field : {subtype, size, interval, channels, bits, rate}) {
        field->excludes(range);
    }
    for (auto* video : {subtype, size, interval}) {
        for (auto* audio : {channels, bits, rate}) {
            video->excludes(audio);
        }
    }
    // 0 turns the intersection into a size query that RunNegotiate accepts. The upper bound caps
    // the buffer handed to the handler.
    cmd->add_option("--buffer-size", args.bufferSize,
                    "Bytes of the format buffer offered to the handler (0: ask for the size; at most " +
                        std::to_string(kMaxFormatBuffer) + ", more than any format needs)")
        ->check(CLI::Range(ULONG{0}, kMaxFormatBuffer))
        ->capture_default_str();
    return cmd;
}

// The output is printed even when a step failed, with the outcome's status. A failed start or a
// failed search returns before anything is printed, after the device is closed.
Outcome RunNegotiate(const GlobalOptions& options, const NegotiateArgs& args) {
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    // Without a started device there are no filters to ask: the start is what failed.
    if (Outcome started = device->StartOutcome(); !started.Ok()) {
        return FirstFailure(std::move(started), device->Close());
    }
    Negotiated result;
    std::string error;
    if (!Negotiate(args, result, error)) {
        return FirstFailure(Outcome::Failed(STATUS_NOT_FOUND, error), device->Close());
    }
    // A zero-byte buffer asks for the size: the handler's STATUS_BUFFER_OVERFLOW is its answer.
    const NTSTATUS intersected = result.chosen.status;
    // With --buffer-size 0, STATUS_BUFFER_OVERFLOW carries the needed size, so it is reported and
    // not treated as a failure.
    const bool sizeQuery = args.bufferSize == 0 && intersected == STATUS_BUFFER_OVERFLOW;
    Outcome outcome;
    if (!NT_SUCCESS(intersected) && !sizeQuery) {
        outcome =
            Outcome::Failed(intersected, "negotiate: the pin's format intersection ended " +
                                             StatusText(intersected) + WhyIntersectionFailed(intersected));
    } else if (result.setFormatStatus && !NT_SUCCESS(*result.setFormatStatus)) {
        outcome =
            Outcome::Failed(*result.setFormatStatus, "negotiate: the pin refused the intersected format: " +
                                                         StatusText(*result.setFormatStatus));
    }
    // The close is merged after the intersection and set-format results, so their failure is kept
    // over the close's.
    outcome = FirstFailure(std::move(outcome), device->Close());

    Json out;
    out["device"] = options.device;
    const NegotiatedFormat& chosen = result.chosen;
    out["filter"] = chosen.filterIndex;
    out["pin"] = chosen.pinId;
    out["range"] = chosen.rangeIndex;
    out["buffer_size"] = args.bufferSize;
    out["intersect_status"] = StatusName(chosen.status);
    out["size"] = chosen.size;
    std::string text;
    Appendf(text, "filter %lu pin %lu range %lu: %s, size %lu",
            static_cast<unsigned long>(chosen.filterIndex), static_cast<unsigned long>(chosen.pinId),
            static_cast<unsigned long>(chosen.rangeIndex), StatusText(chosen.status).c_str(),
            static_cast<unsigned long>(chosen.size));
    if (NT_SUCCESS(chosen.status)) {
        out["format"] = chosen.format;
        // After a successful intersection Negotiate always sets `setFormatStatus`; the
        // STATUS_UNSUCCESSFUL default only guards the optional.
        const NTSTATUS setFormat = result.setFormatStatus.value_or(STATUS_UNSUCCESSFUL);
        out["set_format_status"] = StatusName(setFormat);
        out["framing"] = result.framing;
        for (const auto& [name, value] : chosen.format.items()) {
            Appendf(text, "\n  %s = %s", name.c_str(), value.dump().c_str());
        }
        Appendf(text, "\nset format: %s", StatusText(setFormat).c_str());
        // `framing` stays null when no pin was created or its framing query gave nothing, and the
        // line is left out.
        if (!result.framing.is_null()) {
            Appendf(text, "\nframing: %lu frames of %lu bytes", result.framing["frames"].get<unsigned long>(),
                    result.framing["frame_size"].get<unsigned long>());
        }
    }
    PrintResult(options, out, text, outcome.status);
    return outcome;
}

}  // namespace kvcap
