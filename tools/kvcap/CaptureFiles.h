// Where kvcap capture writes a pin's buffers: raw frames or units (.yuv, .vbi, anything else), a
// YUV4MPEG2 stream that players open (.y4m, or "-" for standard output), or a WAV file (.wav).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/ks/KsFormats.h"

namespace kvcap {

// The picture a video format describes, for the y4m header and its plane conversion.
struct PictureShape {
    ULONG width = 0;
    ULONG height = 0;
    ULONG fourcc = 0;
    LONGLONG interval = 0;  // 100 ns
};

class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    // One buffer's bytes; false when the write failed.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    // Completes the file (headers that hold sizes); false when that failed.
    virtual bool Finish() = 0;
};

// Opens the writer `path` asks for; null with `error` set when the file cannot be created or the
// format does not fit it (a y4m of a format that is not YUY2 or UYVY, a wav of a non-PCM pin).
std::unique_ptr<FrameWriter> OpenFrameWriter(const std::string& path, const KSDATAFORMAT& format,
                                             ULONG formatSize, std::string& error);

}  // namespace kvcap
