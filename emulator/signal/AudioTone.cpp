#include "emulator/signal/AudioTone.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kv::emu {

namespace {

constexpr double kAmplitude = 8000;
// Whole periods in samples, so that every period repeats to the sample.
constexpr unsigned kPeriods[kAudioChannels] = {48, 64};

struct ToneTables {
    std::array<std::int16_t, 48> left{};
    std::array<std::int16_t, 64> right{};
    ToneTables() {
        for (unsigned i = 0; i < left.size(); ++i) {
            left[i] =
                static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * i / 48)));
        }
        for (unsigned i = 0; i < right.size(); ++i) {
            right[i] =
                static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * i / 64)));
        }
    }
};

}  // namespace

std::uint64_t ClickStartSample(LineStandard lines, std::uint64_t second) {
    const std::uint64_t boundary = second * kMicroframesPerSecond;
    std::uint64_t field = FieldAt(lines, boundary);
    if (FieldStart(lines, field) != boundary) {
        ++field;
    }
    return FieldStart(lines, field / 2 * 2) * kAudioSamplesPerMicroframe;
}

std::int16_t AudioSample(std::uint64_t sample, unsigned channel, LineStandard lines) {
    static const ToneTables tables;
    // A marked frame starts at most two fields before its second: the click under way at `sample`
    // belongs to this second or the one before.
    constexpr std::uint64_t kEarliest = 2 * 134 * kAudioSamplesPerMicroframe;
    const std::uint64_t second = (sample + kEarliest) / kAudioRate;
    for (const std::uint64_t k : {second, second == 0 ? 0 : second - 1}) {
        const std::uint64_t start = ClickStartSample(lines, k);
        if (sample >= start && sample < start + kClickSamples) {
            return kClickLevel;
        }
    }
    return channel == 0 ? tables.left[sample % kPeriods[0]] : tables.right[sample % kPeriods[1]];
}

}  // namespace kv::emu
