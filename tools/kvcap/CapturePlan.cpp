// kvcap capture's pins: their formats chosen with negotiate's own rules through the client calls,
// and their creation on the filters opened through them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "platform/ks/KsGuids.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/FilterView.h"
#include "tools/kvcap/PinQueries.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// After the first range, range indices 1 through 7 are tried as VBI alternatives.
constexpr ULONG kMaxVbiRanges = 8;

namespace client = kv::ks::client;

NTSTATUS CreatePin(client::KsHandle filter, const NegotiatedFormat& format, client::KsHandle* pin) {
    // Connects the pin for reading, using the negotiated format's bytes and size.
    return ConnectPin(filter, format.pinId, format.bytes.data(), format.size, GENERIC_READ, pin);
}

// An application picks its frame interval within the range the pin offered; the intersection
// answers with the range's own, so the asked one is written into the format.
void SetFormatInterval(NegotiatedFormat& format, LONGLONG interval) {
    auto* header = reinterpret_cast<KSDATAFORMAT*>(format.bytes.data());
    if (header->Specifier == FORMAT_VideoInfo && format.size >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(header)->VideoInfoHeader.AvgTimePerFrame = interval;
    } else if (header->Specifier == FORMAT_VideoInfo2 &&
               format.size >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
        reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER2*>(header)->VideoInfoHeader2.AvgTimePerFrame =
            interval;
    } else if (header->Specifier == FORMAT_MPEG2Video && format.size >= sizeof(KS_DATAFORMAT_MPEG2VIDEO)) {
        reinterpret_cast<KS_DATAFORMAT_MPEG2VIDEO*>(header)->MpegVideoInfoHeader2.hdr.AvgTimePerFrame =
            interval;
    } else {
        return;
    }
    // The JSON form of the format is rebuilt only when an interval was written. Other specifiers,
    // and formats too short for their own header, leave both the bytes and the JSON unchanged.
    format.format = FormatJson(*header, format.size);
}

}  // namespace

// `pins` must already hold one entry for each item of args.pins, because entries are filled in by
// index.
Outcome PreparePins(const CaptureArgs& args, std::vector<CapturePin>& pins) {
    std::set<std::string> kinds;
    for (size_t i = 0; i < args.pins.size(); ++i) {
        const std::string& kind = args.pins[i];
        // A repeated kind, such as video given twice, is a usage error.
        if (!kinds.insert(kind).second) {
            return Outcome::Usage("--pin " + kind + ": one pin of each kind");
        }
        NegotiateArgs negotiate;
        std::optional<LONGLONG> interval;
        negotiate.pin = kind;
        // Only the video pin takes the requested size, subtype and range. Other kinds negotiate
        // with the defaults and the largest format buffer.
        negotiate.preview = args.preview && kind == "video";
        negotiate.bufferSize = kMaxFormatBuffer;
        if (kind == "video") {
            negotiate.subtype = args.format.subtype;
            negotiate.width = args.format.width;
            negotiate.height = args.format.height;
            // The range is chosen by size and subtype; the interval goes into the format below.
            interval = args.format.interval;
            negotiate.range = args.format.range;
            if (args.fps) {
                if (!(*args.fps > 0.0) || !std::isfinite(*args.fps)) {
                    return Outcome::Usage("--fps: must be a positive number");
                }
                // --fps replaces --interval: 25 fps gives llround(1e7 / 25) = 400000. A NaN fails
                // the > 0 test as well as the finiteness test.
                interval = static_cast<LONGLONG>(std::llround(1e7 / *args.fps));
            }
        }
        CapturePin& pin = pins[i];
        pin.kind = kind;
        std::string error;
        if (!NegotiateFormat(negotiate, pin.format, error)) {
            return Outcome::Failed(STATUS_NOT_FOUND, "capture: " + error);
        }
        // A negotiation that ran can still carry a failing status from the pin, and that status
        // ends the capture here.
        if (!NT_SUCCESS(pin.format.status)) {
            return Outcome::Failed(pin.format.status, "capture: the " + kind +
                                                          " pin offers no format within the asked range (" +
                                                          StatusText(pin.format.status) + ")");
        }
        // FormatOf and the writers read a KSDATAFORMAT from these bytes, so any shorter format is
        // refused.
        if (pin.format.size < sizeof(KSDATAFORMAT)) {
            return Outcome::Failed(STATUS_INVALID_PARAMETER,
                                   "capture: the " + kind + " pin's format is too short");
        }
        if (interval) {
            // The check comes after negotiation, so it also catches --fps values whose interval
            // rounds to 0: 30000000 fps gives llround(0.333) = 0.
            if (*interval <= 0) {
                return Outcome::Usage("--interval: must be a positive number of 100 ns units");
            }
            SetFormatInterval(pin.format, *interval);
        }
        // The VBI pin has a range per line system and takes only the one of the decoder's
        // standard: its other ranges are offered in turn when the first is refused.
        for (ULONG range = 1; kind == "vbi" && range < kMaxVbiRanges; ++range) {
            negotiate.range = range;
            NegotiatedFormat other;
            std::string ignored;
            // The first range that fails to negotiate ends the search. Ranges that negotiate but
            // carry a failing status or a short format are skipped.
            if (!NegotiateFormat(negotiate, other, ignored)) {
                break;
            }
            if (NT_SUCCESS(other.status) && other.size >= sizeof(KSDATAFORMAT)) {
                pin.alternatives.push_back(std::move(other));
            }
        }
    }
    return Outcome::Success();
}

// Opens each pin's filter (once per filter) and creates the pin on it.
Outcome CreatePins(std::vector<CapturePin>& pins, std::map<std::string, client::KsHandle>& filters) {
    for (CapturePin& pin : pins) {
        // Filters are keyed by the format's reference. An entry that still holds kInvalidKsHandle
        // is opened from the format's path, and later pins with the same reference reuse that
        // handle.
        auto& filter = filters[pin.format.reference];
        if (filter == client::kInvalidKsHandle) {
            const std::string& path = pin.format.path;
            if (const NTSTATUS status = client::OpenFilter(path, &filter); !NT_SUCCESS(status)) {
                return Outcome::Failed(status, "capture: opening " + path + " failed: " + StatusText(status));
            }
        }
        NTSTATUS status = CreatePin(filter, pin.format, &pin.handle);
        // Alternatives are tried only while the pin answers STATUS_NO_MATCH. The first alternative
        // that connects replaces the pin's format, and any other status ends the loop.
        for (size_t next = 0; status == STATUS_NO_MATCH && next < pin.alternatives.size(); ++next) {
            status = CreatePin(filter, pin.alternatives[next], &pin.handle);
            if (NT_SUCCESS(status)) {
                pin.format = std::move(pin.alternatives[next]);
            }
        }
        // Filters and pins opened before a failure stay in `filters` and `pins`, and the caller
        // must close them.
        if (!NT_SUCCESS(status)) {
            return Outcome::Failed(
                status, "capture: the " + pin.kind + " pin could not be created: " + StatusText(status));
        }
    }
    return Outcome::Success();
}

ULONG HeaderSizeOf(const std::string& kind) {
    if (kind == "video") {
        // Video and VBI pins ask for a header extended with their frame information, which
        // CaptureStream::Record reads after the KSSTREAM_HEADER; all other kinds take the bare
        // header.
        return KSSTREAM_HEADER_SIZE_VIDEO;
    }
    return kind == "vbi" ? KSSTREAM_HEADER_SIZE_VBI : sizeof(KSSTREAM_HEADER);
}

NTSTATUS SetState(client::KsHandle pin, KSSTATE state) {
    // The new state is sent as a set request on the connection-state property.
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG returned = 0;
    return client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &state,
                                              sizeof(state), &returned);
}

const KSDATAFORMAT& FormatOf(const CapturePin& pin) {
    // Valid only for formats at least as long as a KSDATAFORMAT, which PreparePins checks.
    return *reinterpret_cast<const KSDATAFORMAT*>(pin.format.bytes.data());
}

namespace {

// A capture pin runs on the platform's reference clock, as a graph with a clock gives it; the
// preview pin is left without one.
NTSTATUS SetMasterClock(client::KsHandle pin, bool clock) {
    KSPROPERTY request{KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET};
    // A nonzero value asks for a clock, and 0 asks for none.
    ULONGLONG handle = clock ? 1 : 0;
    ULONG returned = 0;
    return client::KsSynchronousDeviceControl(pin, IOCTL_KS_PROPERTY, &request, sizeof(request), &handle,
                                              sizeof(handle), &returned);
}

}  // namespace

Outcome RunPins(std::vector<CapturePin>& pins, const std::string& verb, bool preview, bool& running) {
    for (CapturePin& pin : pins) {
        // Each pin goes through the clock, RUN, queueing and its thread before the next pin
        // starts; any failure returns at once.
        if (const NTSTATUS status = SetMasterClock(pin.handle, !(preview && pin.kind == "video"));
            !NT_SUCCESS(status)) {
            return Outcome::Failed(status,
                                   verb + ": the " + pin.kind + " pin took no clock: " + StatusText(status));
        }
        if (const NTSTATUS status = SetState(pin.handle, KSSTATE_RUN); !NT_SUCCESS(status)) {
            return Outcome::Failed(status,
                                   verb + ": the " + pin.kind + " pin did not run: " + StatusText(status));
        }
        // Set after the first pin runs, so that even after a later failure the caller knows a pin
        // must be brought back to STOP.
        running = true;
        if (const NTSTATUS status = pin.stream->Queue(); !NT_SUCCESS(status)) {
            // QueueBuffer has already recorded the first refusal, so the stream's Failure carries
            // its status and message.
            return pin.stream->Failure();
        }
        // The thread steps until no buffer is outstanding. After a failure, threads started for
        // earlier pins keep running, and the caller must join them.
        pin.reader = std::thread([stream = pin.stream.get()] {
            while (stream->Step()) {
            }
        });
    }
    return Outcome::Success();
}

}  // namespace kvcap
