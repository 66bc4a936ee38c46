// The pin groups of kvcap compliance: every range of every pin kind negotiated and created, broken
// formats refused, and each pin walked through its states with a buffer arriving while it runs.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "platform/ks/KsStandardSets.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/ComplianceRequests.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

const char* const kPinKinds[] = {"video", "vbi", "audio"};
// Ranges a pin is searched through; far above any pin's count.
constexpr ULONG kMaxRanges = 64;
// Real time a running pin has to deliver its first buffer (the clock runs fast in tests too).
constexpr auto kFirstBufferLimit = std::chrono::seconds(10);

// Closes what a check opened, pins before their filters.
struct OpenPins {
    std::vector<CapturePin> pins;
    std::map<std::string, client::KsHandle> filters;
    ~OpenPins() {
        for (CapturePin& pin : pins) {
            if (pin.handle != client::kInvalidKsHandle) {
                client::CloseHandle(pin.handle);
            }
        }
        for (const auto& [reference, handle] : filters) {
            if (handle != client::kInvalidKsHandle) {
                client::CloseHandle(handle);
            }
        }
    }
};

// The format a pin kind's range `range` negotiates to; nothing when the device has no such pin or
// range.
std::optional<NegotiatedFormat> FormatOf(const std::string& kind, ULONG range) {
    NegotiateArgs args;
    args.pin = kind;
    args.range = range;
    args.bufferSize = kMaxFormatBuffer;
    NegotiatedFormat format;
    std::string error;
    if (!NegotiateFormat(args, format, error) || !NT_SUCCESS(format.status) ||
        format.size < sizeof(KSDATAFORMAT)) {
        return std::nullopt;
    }
    return format;
}

// Creates one pin with `format`; its status.
NTSTATUS TryCreate(const std::string& kind, const NegotiatedFormat& format) {
    OpenPins open;
    open.pins.resize(1);
    open.pins[0].kind = kind;
    open.pins[0].format = format;
    return CreatePins(open.pins, open.filters).status;
}

NTSTATUS SetPinState(client::KsHandle pin, KSSTATE state) {
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG returned = 0;
    return client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &state,
                                              sizeof(state), &returned);
}

std::optional<KSSTATE> PinState(client::KsHandle pin) {
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    KSSTATE state = KSSTATE_STOP;
    ULONG returned = 0;
    if (!NT_SUCCESS(client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                       &state, sizeof(state), &returned))) {
        return std::nullopt;
    }
    return state;
}

NTSTATUS GiveClock(client::KsHandle pin) {
    KSPROPERTY request{KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET};
    ULONGLONG handle = 1;
    ULONG returned = 0;
    return client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &handle,
                                              sizeof(handle), &returned);
}

const char* StateName(KSSTATE state) {
    switch (state) {
        case KSSTATE_STOP:
            return "STOP";
        case KSSTATE_ACQUIRE:
            return "ACQUIRE";
        case KSSTATE_PAUSE:
            return "PAUSE";
        case KSSTATE_RUN:
            return "RUN";
    }
    return "?";
}

// Whether the decoder of the video pin's filter reports a signal (its status word is not 0).
bool DecoderLocked(const OpenPins& open) {
    for (const CapturePin& pin : open.pins) {
        const auto filter = open.filters.find(pin.format.reference);
        if (pin.kind != "video" || filter == open.filters.end()) {
            continue;
        }
        KSPROPERTY_VIDEODECODER_STATUS_S status{};
        status.Property =
            KSPROPERTY{PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, KSPROPERTY_TYPE_GET};
        ULONG returned = 0;
        KSPROPERTY_VIDEODECODER_STATUS_S reply = status;
        if (NT_SUCCESS(client::KsSynchronousDeviceControl(filter->second, IOCTL_KS_PROPERTY, &status,
                                                          sizeof(status), &reply, sizeof(reply),
                                                          &returned))) {
            return reply.SignalLocked != 0;
        }
    }
    return true;  // nothing says there is none
}

ULONG HeaderSize(const std::string& kind) {
    if (kind == "video") {
        return KSSTREAM_HEADER_SIZE_VIDEO;
    }
    return kind == "vbi" ? KSSTREAM_HEADER_SIZE_VBI : sizeof(KSSTREAM_HEADER);
}

}  // namespace

GroupResult CheckPinFormats() {
    GroupResult result{"pin formats: every range negotiated and created, broken formats refused", 0, {}, {}};
    for (const char* kind : kPinKinds) {
        ULONG created = 0;
        ULONG ranges = 0;
        std::optional<NegotiatedFormat> first;
        for (ULONG range = 0; range < kMaxRanges; ++range) {
            const auto format = FormatOf(kind, range);
            if (!format) {
                break;
            }
            ++ranges;
            const std::string where = std::string(kind) + " pin, range " + std::to_string(range) + ": ";
            const NTSTATUS status = TryCreate(kind, *format);
            // The VBI pin takes only the range of the decoder's line system; the others every range.
            Expect(result, NT_SUCCESS(status) || (std::string(kind) == "vbi" && status == STATUS_NO_MATCH),
                   where + "its own format was refused: " + StatusText(status));
            created += NT_SUCCESS(status) ? 1 : 0;
            if (!first && NT_SUCCESS(status)) {
                first = format;
            }
        }
        if (std::string(kind) == "video") {
            Expect(result, ranges != 0, "the device has no video capture pin with a range");
        }
        if (ranges == 0) {
            continue;  // the model has no such pin
        }
        Expect(result, created != 0, std::string(kind) + " pin: no range gave a format the pin takes");
        if (!first) {
            continue;
        }
        // A format of another major type, and one cut short before its specifier, are refused.
        NegotiatedFormat foreign = *first;
        auto* header = reinterpret_cast<KSDATAFORMAT*>(foreign.bytes.data());
        header->MajorFormat.Data1 ^= 0x5A5A5A5A;
        const NTSTATUS foreignStatus = TryCreate(kind, foreign);
        Expect(result, !NT_SUCCESS(foreignStatus),
               std::string(kind) + " pin: a format of an unknown major type was taken");
        if (first->size > sizeof(KSDATAFORMAT)) {
            NegotiatedFormat cut = *first;
            reinterpret_cast<KSDATAFORMAT*>(cut.bytes.data())->FormatSize = sizeof(KSDATAFORMAT);
            cut.size = sizeof(KSDATAFORMAT);
            const NTSTATUS cutStatus = TryCreate(kind, cut);
            Expect(result, !NT_SUCCESS(cutStatus),
                   std::string(kind) + " pin: a format cut short before its specifier was taken");
        }
    }
    return result;
}

GroupResult CheckPinStates() {
    GroupResult result{"pin states: STOP, ACQUIRE, PAUSE, RUN and back, a buffer while running", 0, {}, {}};
    // The pins run together, as in a graph: the VBI pin's lines come with the video stream.
    OpenPins open;
    for (const char* kind : kPinKinds) {
        CaptureArgs args;
        args.pins = {kind};
        std::vector<CapturePin> one(1);
        if (PreparePins(args, one).Ok()) {
            open.pins.push_back(std::move(one[0]));
        } else {
            Expect(result, std::string(kind) != "video", "the video capture pin offers no format");
        }
    }
    if (open.pins.empty()) {
        return result;
    }
    const Outcome created = CreatePins(open.pins, open.filters);
    Expect(result, created.Ok(), "pins: " + created.reason);
    if (!created.Ok()) {
        return result;
    }
    const size_t count = open.pins.size();
    std::vector<bool> streaming(count, true);
    for (const CapturePin& pin : open.pins) {
        Expect(result, PinState(pin.handle) == KSSTATE_STOP, pin.kind + " pin: a new pin is not in STOP");
        Expect(result, NT_SUCCESS(GiveClock(pin.handle)), pin.kind + " pin: the pin took no clock");
    }
    auto walk = [&](KSSTATE state) {
        for (size_t i = 0; i < count; ++i) {
            if (!streaming[i]) {
                continue;
            }
            const CapturePin& pin = open.pins[i];
            const KSSTATE before = PinState(pin.handle).value_or(KSSTATE_STOP);
            const NTSTATUS status = SetPinState(pin.handle, state);
            if (status == STATUS_NOT_SUPPORTED && before == KSSTATE_STOP) {
                // A pin that declares it cannot stream is left out, and said so.
                streaming[i] = false;
                result.notes.push_back(pin.kind + " pin: does not leave STOP (" + StatusText(status) + ")");
                continue;
            }
            const std::string where =
                pin.kind + " pin: " + StateName(before) + " -> " + StateName(state) + ": ";
            Expect(result, NT_SUCCESS(status), where + "answered " + StatusText(status));
            Expect(result, PinState(pin.handle) == state, where + "did not read back");
        }
    };
    walk(KSSTATE_ACQUIRE);
    walk(KSSTATE_STOP);
    walk(KSSTATE_ACQUIRE);
    walk(KSSTATE_PAUSE);
    walk(KSSTATE_ACQUIRE);
    walk(KSSTATE_PAUSE);
    walk(KSSTATE_RUN);
    std::vector<std::unique_ptr<CaptureStream>> streams(count);
    std::vector<std::thread> readers(count);
    for (size_t i = 0; i < count; ++i) {
        const CapturePin& pin = open.pins[i];
        if (!streaming[i]) {
            continue;
        }
        const ULONG frameSize = BufferBytesOf(pin);
        streams[i] = std::make_unique<CaptureStream>(pin.kind, pin.handle, HeaderSize(pin.kind), frameSize, 2,
                                                     0, nullptr, false);
        const NTSTATUS queued = streams[i]->Queue();
        Expect(result, NT_SUCCESS(queued),
               pin.kind + " pin: its buffers were refused: " + StatusText(queued));
        if (NT_SUCCESS(queued)) {
            readers[i] = std::thread([stream = streams[i].get()] {
                while (stream->Step()) {
                }
            });
        }
    }
    auto delivered = [&](size_t i) { return !streams[i] || streams[i]->Totals().frames != 0; };
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        while (!delivered(i) && std::chrono::steady_clock::now() - start < kFirstBufferLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Without a signal the device sends no fields: no buffer is then expected, and it is said so.
    const bool signal = DecoderLocked(open);
    for (size_t i = 0; i < count; ++i) {
        if (!signal && !delivered(i)) {
            result.notes.push_back(open.pins[i].kind + " pin: no buffer while the decoder reports no signal");
            continue;
        }
        Expect(result, delivered(i), open.pins[i].kind + " pin: no buffer arrived while running");
    }
    for (const auto& stream : streams) {
        if (stream) {
            stream->EndQueueing();
        }
    }
    walk(KSSTATE_PAUSE);
    walk(KSSTATE_RUN);
    walk(KSSTATE_STOP);
    for (size_t i = 0; i < count; ++i) {
        if (readers[i].joinable()) {
            readers[i].join();
        }
        if (streams[i]) {
            const Outcome failure = streams[i]->Failure();
            Expect(result, failure.Ok(), open.pins[i].kind + " pin: " + failure.reason);
        }
    }
    // A jump over the states between is walked through by the host.
    walk(KSSTATE_RUN);
    walk(KSSTATE_STOP);
    return result;
}

}  // namespace kvcap
