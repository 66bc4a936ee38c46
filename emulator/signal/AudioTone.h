// The audio a source sends with its picture: 48 kHz stereo 16-bit PCM, a tone per channel (left
// 1 kHz, right 750 Hz, amplitude 8000) and a click at the start of every second of platform time
// (the first 48 samples of the second, both channels at 30000), the instant the picture marks
// with its white line (Picture.h). Sample i plays at i / 48000 s of platform time. Pure function.
#pragma once

#include <cstdint>

namespace kv::emu {

inline constexpr unsigned kAudioRate = 48000;
inline constexpr unsigned kAudioChannels = 2;
inline constexpr unsigned kClickSamples = 48;
inline constexpr std::int16_t kClickLevel = 30000;

std::int16_t AudioSample(std::uint64_t sample, unsigned channel);

}  // namespace kv::emu
