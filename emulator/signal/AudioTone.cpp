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

std::int16_t AudioSample(std::uint64_t sample, unsigned channel) {
    static const ToneTables tables;
    if (sample % kAudioRate < kClickSamples) {
        return kClickLevel;
    }
    return channel == 0 ? tables.left[sample % kPeriods[0]] : tables.right[sample % kPeriods[1]];
}

}  // namespace kv::emu
