// The bridge's audio stream on the wire: 48 kHz stereo 16-bit PCM (AudioTone.h) while the analog
// path is on, one packet per service interval carrying the samples the device took in it (48 per
// millisecond, 192 bytes, when its audio clock runs true).
//
// The device's audio clock may run `ppm` parts per million fast (positive) or slow against the
// platform clock that paces its video: stream sample s then holds the source's sample at
// s / (48000 x (1 + ppm / 10^6)) s, and a packet carries one sample more or less now and then.
//
// After each analog power-on (a rising edge of bridge 0x000 bit 5) the stream restarts with the
// first packet the host asks for: its first two bytes are the start marker 0xFF 0xFF, in front of
// the samples, and every later packet carries the stream's next bytes, so that the samples run on
// without a gap once the marker is taken out. The stream's samples are numbered from the platform
// clock's start, whichever packets the host missed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/Faults.h"
#include "emulator/signal/FieldTiming.h"
#include "emulator/stream/StreamView.h"

namespace kv::emu {

inline constexpr std::uint8_t kAudioStartMarker = 0xFF;
inline constexpr std::size_t kAudioMarkerBytes = 2;
// The largest drift the device's audio clock may have either way.
inline constexpr std::int32_t kMaxAudioPpm = 20000;

// What the samples follow: the source's line standard (where its clicks sit) and the drift.
struct AudioClock {
    LineStandard lines = LineStandard::Lines525;
    std::int32_t ppm = 0;
};

// Stream samples the device has taken by `microframe` of platform time.
std::uint64_t StreamSamplesAt(std::uint64_t microframe, std::int32_t ppm);
// The source sample a stream sample holds.
std::uint64_t SourceSampleOf(std::uint64_t streamSample, std::int32_t ppm);
// The endpoint's packet size that carries a service interval of 1 ms at this drift.
std::uint16_t AudioPacketBytes(std::int32_t ppm);

// `count` bytes of the stream that started at stream sample `startSample` with (or without) the
// marker, from stream byte `offset` on. Pure.
void AudioStreamBytes(std::uint64_t startSample, bool marker, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out, const AudioClock& clock = {});

class AudioPacer {
  public:
    explicit AudioPacer(std::function<StreamView()> view) : m_view(std::move(view)) {}

    // `interval` is the endpoint's service interval in microframes.
    void Packet(std::uint64_t microframe, std::size_t maxBytes, unsigned interval, const StreamFaults& faults,
                std::vector<std::uint8_t>& packet);

  private:
    std::function<StreamView()> m_view;
    std::optional<std::uint32_t> m_powerOnsSeen;
    bool m_markerArmed = false;
    std::optional<std::uint64_t> m_startMicroframe;
    bool m_marker = false;
};

}  // namespace kv::emu
