// The audio a source sends with its picture: 48 kHz stereo 16-bit PCM, a tone per channel (left
// 1 kHz, right 750 Hz, amplitude 8000) and a click once a second (48 samples, both channels at
// 30000) that starts at the very instant the picture's marked frame starts (Picture.h: the frame
// holding the field that starts the second, FieldTiming.h). Source sample i plays at i / 48000 s
// of platform time. Pure functions.
#pragma once

#include <cstdint>

#include "emulator/signal/FieldTiming.h"

namespace kv::emu {

inline constexpr unsigned kAudioRate = 48000;
inline constexpr unsigned kAudioChannels = 2;
inline constexpr unsigned kClickSamples = 48;
inline constexpr std::int16_t kClickLevel = 30000;
inline constexpr std::uint64_t kAudioSamplesPerMicroframe = kAudioRate / kMicroframesPerSecond;

// The first click sample of second `second`: the start of its marked frame's first field.
std::uint64_t ClickStartSample(LineStandard lines, std::uint64_t second);

std::int16_t AudioSample(std::uint64_t sample, unsigned channel, LineStandard lines);

}  // namespace kv::emu
