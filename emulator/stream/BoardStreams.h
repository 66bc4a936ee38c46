// The streams of the capture devices' bridge: video and VBI on endpoint 0x82 (interface 0,
// pipe 1) and audio on endpoint 0x83 (interface 2, pipe 0), read from the board behind it.
#pragma once

#include <functional>
#include <mutex>

#include "emulator/stream/AudioPacer.h"
#include "emulator/stream/StreamSource.h"
#include "emulator/stream/VideoPacer.h"

namespace kv::emu {

inline constexpr std::uint8_t kVideoEndpoint = 0x82;
inline constexpr std::uint8_t kAudioEndpoint = 0x83;

class BoardStreams final : public StreamSource {
  public:
    explicit BoardStreams(std::function<StreamView()> view) : m_video(view), m_audio(view) {}

    void Packet(const StreamRequest& request, std::vector<std::uint8_t>& packet) override;

  private:
    std::mutex m_lock;
    VideoPacer m_video;
    AudioPacer m_audio;
};

}  // namespace kv::emu
