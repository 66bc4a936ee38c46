#include <gtest/gtest.h>

#include <vector>

#include "emulator/signal/AudioTone.h"
#include "emulator/stream/AudioPacer.h"

namespace kv::emu {
namespace {

TEST(AudioTone, ClickStartsEverySecondOnBothChannels) {
    for (std::uint64_t second : {0ull, 1ull, 37ull}) {
        for (unsigned channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(AudioSample(second * 48000, channel), kClickLevel);
            EXPECT_EQ(AudioSample(second * 48000 + 47, channel), kClickLevel);
            EXPECT_NE(AudioSample(second * 48000 + 48, channel), kClickLevel);
        }
    }
}

TEST(AudioTone, EachChannelIsItsOwnTone) {
    // Left repeats every 48 samples (1 kHz), right every 64 (750 Hz), both crossing zero at 0.
    EXPECT_EQ(AudioSample(48 * 5, 0), 0);
    EXPECT_EQ(AudioSample(48 * 5 + 12, 0), 8000);
    EXPECT_EQ(AudioSample(64 * 3 + 16, 1), 8000);
    EXPECT_EQ(AudioSample(1000, 0), AudioSample(1000 + 48, 0));
    EXPECT_EQ(AudioSample(1000, 1), AudioSample(1000 + 64, 1));
    EXPECT_NE(AudioSample(1012, 0), AudioSample(1012, 1));
}

TEST(AudioStream, MarkerSitsInFrontOfTheSamples) {
    std::vector<std::uint8_t> marked;
    AudioStreamBytes(480, true, 0, 6, marked);
    const auto left = static_cast<std::uint16_t>(AudioSample(480, 0));
    EXPECT_EQ(marked,
              (std::vector<std::uint8_t>{
                  0xFF, 0xFF, static_cast<std::uint8_t>(left & 0xFF), static_cast<std::uint8_t>(left >> 8),
                  static_cast<std::uint8_t>(AudioSample(480, 1) & 0xFF),
                  static_cast<std::uint8_t>(static_cast<std::uint16_t>(AudioSample(480, 1)) >> 8)}));
    // Without the marker the same samples start at byte 0, and the stream runs on unbroken.
    std::vector<std::uint8_t> plain;
    AudioStreamBytes(480, false, 0, 4, plain);
    EXPECT_EQ(std::vector<std::uint8_t>(marked.begin() + 2, marked.end()), plain);
    std::vector<std::uint8_t> later;
    AudioStreamBytes(480, true, 192, 192, later);
    std::vector<std::uint8_t> whole;
    AudioStreamBytes(480, true, 0, 384, whole);
    EXPECT_EQ(later, std::vector<std::uint8_t>(whole.begin() + 192, whole.end()));
}

}  // namespace
}  // namespace kv::emu
