// kvcap capture: the command line and the pins it runs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/streaming/DroppedFramesProperty.h"
#include "platform/ks/client/KsClient.h"
#include "tools/kvcap/CaptureAvOffset.h"
#include "tools/kvcap/CaptureStream.h"
#include "tools/kvcap/Commands.h"

namespace CLI {
class App;
}

namespace kvcap {

struct CaptureArgs {
    std::vector<std::string> pins;
    // The format fields negotiate takes (its pin, filter and buffer fields are set per pin).
    NegotiateArgs format;
    std::optional<double> fps;
    std::optional<ULONG> frames;
    std::optional<double> seconds;
    ULONG buffers = 4;
    bool preview = false;
    std::vector<std::string> outputs;
    std::string framesJson;
    bool quiet = false;
    std::vector<std::string> controls;  // NAME=VALUE@SECONDS
};

// One pin of the capture: its format, handle, stream and reading thread.
struct CapturePin {
    std::string kind;
    NegotiatedFormat format;
    // Formats of the pin's other ranges, offered in turn when it refuses `format`.
    std::vector<NegotiatedFormat> alternatives;
    kv::ks::client::KsHandle handle = kv::ks::client::kInvalidKsHandle;
    std::unique_ptr<CaptureStream> stream;
    std::thread reader;
    std::optional<KSPROPERTY_DROPPEDFRAMES_CURRENT_S> dropped;
    // Audio pins: the trim's work and, beside a video pin, the A/V offset.
    std::shared_ptr<AvOffsetMeter> meter;
};

CLI::App* AddCaptureCommand(CLI::App& app, CaptureArgs& args);
Outcome RunCapture(const GlobalOptions& options, const CaptureArgs& args);

// Opens each pin's filter through the client (once per filter) and creates the pin on it.
Outcome CreatePins(std::vector<CapturePin>& pins, std::map<std::string, kv::ks::client::KsHandle>& filters);

// The client buffer of one unit: the format's sample size, for audio the longest frame.
ULONG BufferBytesOf(const CapturePin& pin);

// Negotiates each pin's format as negotiate does, through the client calls; one pin of each kind.
Outcome PreparePins(const CaptureArgs& args, std::vector<CapturePin>& pins);

// The stream header size a pin of this kind asks for.
ULONG HeaderSizeOf(const std::string& kind);
NTSTATUS SetState(kv::ks::client::KsHandle pin, KSSTATE state);
const KSDATAFORMAT& FormatOf(const CapturePin& pin);

// Gives each pin its clock (none for the video pin of a preview), runs it, queues its buffers and
// starts its reading thread; `running` tells whether any pin left STOP. `verb` leads the messages.
Outcome RunPins(std::vector<CapturePin>& pins, const std::string& verb, bool preview, bool& running);

}  // namespace kvcap
