// The formats of kvcap capture's pins, chosen with negotiate's own rules.
#include <cmath>
#include <set>

#include "platform/ks/KsFormats.h"
#include "platform/ks/KsGuids.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

Outcome PreparePins(KSDEVICE* device, const CaptureArgs& args, std::vector<CapturePin>& pins) {
    std::set<std::string> kinds;
    for (size_t i = 0; i < args.pins.size(); ++i) {
        const std::string& kind = args.pins[i];
        if (!kinds.insert(kind).second) {
            return Outcome::Usage("--pin " + kind + ": one pin of each kind");
        }
        NegotiateArgs negotiate;
        negotiate.pin = kind;
        negotiate.preview = args.preview && kind == "video";
        negotiate.bufferSize = kMaxFormatBuffer;
        if (kind == "video") {
            negotiate.subtype = args.format.subtype;
            negotiate.width = args.format.width;
            negotiate.height = args.format.height;
            negotiate.interval = args.format.interval;
            negotiate.range = args.format.range;
            if (args.fps) {
                if (!(*args.fps > 0.0) || !std::isfinite(*args.fps)) {
                    return Outcome::Usage("--fps: must be a positive number");
                }
                negotiate.interval = static_cast<LONGLONG>(std::llround(1e7 / *args.fps));
            }
        }
        CapturePin& pin = pins[i];
        pin.kind = kind;
        std::string error;
        if (!NegotiateFormat(device, negotiate, pin.format, error)) {
            return Outcome::Failed(STATUS_NOT_FOUND, "capture: " + error);
        }
        if (!NT_SUCCESS(pin.format.status)) {
            return Outcome::Failed(pin.format.status, "capture: the " + kind +
                                                          " pin offers no format within the asked range (" +
                                                          StatusText(pin.format.status) + ")");
        }
        if (pin.format.size < sizeof(KSDATAFORMAT)) {
            return Outcome::Failed(STATUS_INVALID_PARAMETER,
                                   "capture: the " + kind + " pin's format is too short");
        }
        // The intersection answers with the range's default rate; an application connects with
        // the rate it wants, within the range.
        auto* format = reinterpret_cast<KSDATAFORMAT*>(pin.format.bytes.data());
        if (kind == "video" && negotiate.interval && format->Specifier == FORMAT_VideoInfo &&
            pin.format.size >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
            reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader.AvgTimePerFrame =
                *negotiate.interval;
        }
    }
    return Outcome::Success();
}

}  // namespace kvcap
