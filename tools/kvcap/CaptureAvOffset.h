// What kvcap capture measures on an audio pin: the trim's work (bytes taken off buffers, buffers
// emptied) and, with a video pin beside it, the A/V offset. The emulated source marks one instant
// a second twice: a click in the audio and a frame whose first picture line is white. The offset is
// the click's time stamp minus the marked frame's, in milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ks/KsFormats.h"
#include "tools/kvcap/CaptureStream.h"

namespace kvcap {

class AvOffsetMeter;

// The meter of a capture's audio pin; `video` is the format of the video pin beside it, null when
// there is none. Null when the audio format is not PCM.
std::shared_ptr<AvOffsetMeter> MakeAvOffsetMeter(const KSDATAFORMAT& audio, ULONG audioSize,
                                                 const KSDATAFORMAT* video, ULONG videoSize);

// Client buffer bytes an audio pin needs: 50 ms of the format, the longest frame a pin delivers.
ULONG AudioBufferBytes(const WAVEFORMATEX& wave);

struct AudioTrimTotals {
    unsigned long long trimmedBytes = 0;  // taken off the end of buffers that kept data
    ULONG droppedBuffers = 0;             // stamped buffers delivered empty
};

struct AvOffset {
    std::size_t pairs = 0;
    double meanMs = 0;
    double spreadMs = 0;  // max - min
    double minMs = 0;
    double maxMs = 0;
};

// Fed by the audio and the video pin's reading threads; read once both have ended.
class AvOffsetMeter {
  public:
    AvOffsetMeter(const WAVEFORMATEX& wave, ULONG videoWidth, ULONG videoHeight);

    void OnAudio(const CaptureRecord& record, const std::uint8_t* data);
    void OnVideo(const CaptureRecord& record, const std::uint8_t* data);

    // Whether a video pin feeds the meter.
    bool Joint() const { return m_width != 0; }
    AudioTrimTotals Trim() const;
    // Null without a click and a marked frame less than half a second apart.
    std::optional<AvOffset> Offset() const;

  private:
    WAVEFORMATEX m_wave;
    ULONG m_width;
    ULONG m_height;

    mutable std::mutex m_lock;
    AudioTrimTotals m_trim;
    // The last sample frame seen was part of a click (or, after a gap, may have been).
    bool m_inClick = false;
    std::vector<LONGLONG> m_clicks;
    std::vector<LONGLONG> m_markedFrames;
};

}  // namespace kvcap
