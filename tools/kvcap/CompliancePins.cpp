// The pin groups of kvcap compliance: every range of every pin kind negotiated and created, broken
// formats refused, and each pin walked through its states with a buffer arriving while it runs.
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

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
std::optional<NegotiatedFormat> FormatOf(KSDEVICE* device, const std::string& kind, ULONG range) {
    NegotiateArgs args;
    args.pin = kind;
    args.range = range;
    args.bufferSize = kMaxFormatBuffer;
    NegotiatedFormat format;
    std::string error;
    if (!NegotiateFormat(device, args, format, error) || !NT_SUCCESS(format.status) ||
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
    if (!NT_SUCCESS(client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &state,
                                                       sizeof(state), &returned))) {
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

ULONG HeaderSize(const std::string& kind) {
    if (kind == "video") {
        return KSSTREAM_HEADER_SIZE_VIDEO;
    }
    return kind == "vbi" ? KSSTREAM_HEADER_SIZE_VBI : sizeof(KSSTREAM_HEADER);
}

// Runs `pin` until its first buffer with data arrives (or the limit passes); whether one did. The
// pin is left running with its buffers out; `stream` completes them at the pin's stop.
bool FirstBufferArrives(CaptureStream& stream, std::thread& reader) {
    if (!NT_SUCCESS(stream.Queue())) {
        return false;
    }
    reader = std::thread([&stream] {
        while (stream.Step()) {
        }
    });
    const auto start = std::chrono::steady_clock::now();
    while (stream.Totals().frames == 0 && std::chrono::steady_clock::now() - start < kFirstBufferLimit &&
           stream.Failure().Ok()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return stream.Totals().frames != 0;
}

}  // namespace

GroupResult CheckPinFormats(KSDEVICE* device) {
    GroupResult result{"pin formats: every range negotiated and created, broken formats refused", 0, {}};
    for (const char* kind : kPinKinds) {
        ULONG created = 0;
        ULONG ranges = 0;
        std::optional<NegotiatedFormat> first;
        for (ULONG range = 0; range < kMaxRanges; ++range) {
            const auto format = FormatOf(device, kind, range);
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

GroupResult CheckPinStates(KSDEVICE* device) {
    GroupResult result{"pin states: STOP, ACQUIRE, PAUSE, RUN and back, a buffer while running", 0, {}};
    for (const char* kind : kPinKinds) {
        CaptureArgs args;
        args.pins = {kind};
        OpenPins open;
        open.pins.resize(1);
        if (!PreparePins(device, args, open.pins).Ok()) {
            Expect(result, std::string(kind) != "video", "the video capture pin offers no format");
            continue;  // the model has no such pin
        }
        const Outcome created = CreatePins(open.pins, open.filters);
        Expect(result, created.Ok(), std::string(kind) + " pin: " + created.reason);
        if (!created.Ok()) {
            continue;
        }
        CapturePin& pin = open.pins[0];
        const std::string where = std::string(kind) + " pin: ";
        auto walk = [&](KSSTATE state) {
            const NTSTATUS status = SetPinState(pin.handle, state);
            Expect(result, NT_SUCCESS(status),
                   where + "the set of " + StateName(state) + " answered " + StatusText(status));
            const auto now = PinState(pin.handle);
            Expect(result, now == state, where + StateName(state) + " did not read back");
        };
        Expect(result, PinState(pin.handle) == KSSTATE_STOP, where + "a new pin is not in STOP");
        Expect(result, NT_SUCCESS(GiveClock(pin.handle)), where + "the pin took no clock");
        walk(KSSTATE_ACQUIRE);
        walk(KSSTATE_STOP);
        walk(KSSTATE_ACQUIRE);
        walk(KSSTATE_PAUSE);
        walk(KSSTATE_ACQUIRE);
        walk(KSSTATE_PAUSE);
        walk(KSSTATE_RUN);
        const ULONG frameSize = reinterpret_cast<const KSDATAFORMAT*>(pin.format.bytes.data())->SampleSize;
        CaptureStream stream(kind, pin.handle, HeaderSize(kind), frameSize, 2, 0, nullptr, false);
        std::thread reader;
        Expect(result, FirstBufferArrives(stream, reader), where + "no buffer arrived while running");
        stream.EndQueueing();
        walk(KSSTATE_PAUSE);
        walk(KSSTATE_RUN);
        walk(KSSTATE_STOP);
        if (reader.joinable()) {
            reader.join();
        }
        Expect(result, stream.Failure().Ok(), where + stream.Failure().reason);
        // A jump over the states between is walked through by the host.
        walk(KSSTATE_RUN);
        walk(KSSTATE_STOP);
    }
    return result;
}

}  // namespace kvcap
