// kvcap record: the video pin (with the audio pin, and the VBI pin for captions) recorded into a
// file people play, edit and keep, with a report of everything that was lost on the way.
#pragma once

#include <optional>
#include <string>

#include "tools/kvcap/Outcome.h"

namespace CLI {
class App;
}

namespace kvcap {

struct GlobalOptions;

struct RecordArgs {
    std::string output;
    std::optional<std::string> size;  // WxH
    std::optional<double> fps;
    std::optional<std::string> format;  // ntsc or pal
    std::optional<double> seconds;
    std::string codec = "ffv1";
    std::string audioCodec;  // pcm or flac; empty: the container's default
    bool noAudio = false;
    std::string captions = "none";  // srt, embedded or none
    unsigned queueFrames = 32;
    bool quiet = false;
};

CLI::App* AddRecordCommand(CLI::App& app, RecordArgs& args);
Outcome RunRecord(const GlobalOptions& options, const RecordArgs& args);

}  // namespace kvcap
