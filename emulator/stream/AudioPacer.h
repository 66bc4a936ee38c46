// The bridge's audio stream on the wire: 48 kHz stereo 16-bit PCM (AudioTone.h) while the analog
// path is on, one packet per service interval carrying the interval's samples (48 per
// millisecond, 192 bytes).
//
// After each analog power-on (a rising edge of bridge 0x000 bit 5) the stream restarts with the
// first packet the host asks for: its first two bytes are the start marker 0xFF 0xFF, in front of
// the samples, and every later packet carries the stream's next bytes, so that the samples run on
// without a gap once the marker is taken out. Sample s of the stream is the source's sample s of
// platform time (s / 48000 s), whichever packets the host missed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/Faults.h"
#include "emulator/stream/StreamView.h"

namespace kv::emu {

inline constexpr std::uint8_t kAudioStartMarker = 0xFF;
inline constexpr std::size_t kAudioMarkerBytes = 2;

// `count` bytes of the stream that started at `startSample` with (or without) the marker, from
// stream byte `offset` on. Pure.
void AudioStreamBytes(std::uint64_t startSample, bool marker, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out);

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
