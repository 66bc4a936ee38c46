// What kvcap record says while it runs (one progress line a second on standard error) and when it
// is done (the report, as text or --json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/kvcap/CaptureAvOffset.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

struct RecordFigures {
    std::string file;
    std::string codec;
    std::string audioCodec;  // empty without sound
    std::string captions;    // srt, embedded or none
    std::string captionFile;
    bool interrupted = false;
    double seconds = 0;                // of pictures written, from the first
    std::uint64_t framesCaptured = 0;  // buffers with a picture
    std::uint64_t framesWritten = 0;
    std::uint64_t droppedByDevice = 0;    // gaps in the picture numbers
    std::uint64_t droppedByRecorder = 0;  // the encoding queue was full
    std::uint64_t audioDropped = 0;       // sound buffers that found the queue full
    std::uint64_t discontinuities = 0;    // of the video and audio streams
    std::optional<unsigned long long> audioTrimmedBytes;
    std::optional<AvOffset> avOffset;
    std::uint64_t captionLines = 0;
    Json vbi;  // what the VBI lines said besides captions
    std::uint64_t bytes = 0;
};

// The line that \r overwrites each second: elapsed, frames, fps, dropped, A/V offset, file size.
std::string ProgressLine(const RecordFigures& figures, double wallSeconds);

// The report: JSON for --json and the text.
void RecordReport(const RecordFigures& figures, Json& out, std::string& text);

}  // namespace kvcap
