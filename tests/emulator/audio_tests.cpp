#include <gtest/gtest.h>

#include <vector>

#include "emulator/signal/AudioTone.h"
#include "emulator/stream/AudioPacer.h"

namespace kv::emu {
namespace {

constexpr LineStandard k625 = LineStandard::Lines625;

TEST(AudioTone, ClickStartsEverySecondOnBothChannels) {
    // 625-line fields start on every second, and so does the frame the picture marks.
    for (std::uint64_t second : {0ull, 1ull, 37ull}) {
        for (unsigned channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(AudioSample(second * 48000, channel, k625), kClickLevel);
            EXPECT_EQ(AudioSample(second * 48000 + 47, channel, k625), kClickLevel);
            EXPECT_NE(AudioSample(second * 48000 + 48, channel, k625), kClickLevel);
        }
    }
}

TEST(AudioTone, ClickStartsWithTheMarkedFrame) {
    // At 59.94 fields per second the marked frame starts up to a frame before or a field after
    // the second; the click starts with it, to the sample.
    for (const LineStandard lines : {LineStandard::Lines525, k625}) {
        for (std::uint64_t second : {0ull, 1ull, 2ull, 37ull, 599ull, 3600ull}) {
            const std::uint64_t start = ClickStartSample(lines, second);
            const std::uint64_t frame = FieldAt(lines, start / 6) / 2;
            EXPECT_TRUE(IsFlashFrame(lines, frame)) << second;
            EXPECT_EQ(FieldStart(lines, 2 * frame) * 6, start) << second;
            EXPECT_EQ(AudioSample(start, 0, lines), kClickLevel) << second;
            EXPECT_EQ(AudioSample(start + 47, 1, lines), kClickLevel) << second;
            EXPECT_NE(AudioSample(start + 48, 0, lines), kClickLevel) << second;
            if (start > 0) {
                EXPECT_NE(AudioSample(start - 1, 0, lines), kClickLevel) << second;
            }
        }
    }
    EXPECT_EQ(ClickStartSample(LineStandard::Lines525, 1), 8008u * 6);  // frame 30, fields 60-61
}

TEST(AudioTone, EachChannelIsItsOwnTone) {
    // Left repeats every 48 samples (1 kHz), right every 64 (750 Hz), both crossing zero at 0.
    EXPECT_EQ(AudioSample(48 * 5, 0, k625), 0);
    EXPECT_EQ(AudioSample(48 * 5 + 12, 0, k625), 8000);
    EXPECT_EQ(AudioSample(64 * 3 + 16, 1, k625), 8000);
    EXPECT_EQ(AudioSample(1000, 0, k625), AudioSample(1000 + 48, 0, k625));
    EXPECT_EQ(AudioSample(1000, 1, k625), AudioSample(1000 + 64, 1, k625));
    EXPECT_NE(AudioSample(1012, 0, k625), AudioSample(1012, 1, k625));
}

TEST(AudioStream, MarkerSitsInFrontOfTheSamples) {
    std::vector<std::uint8_t> marked;
    AudioStreamBytes(480, true, 0, 6, marked);
    const auto left = static_cast<std::uint16_t>(AudioSample(480, 0, LineStandard::Lines525));
    EXPECT_EQ(marked,
              (std::vector<std::uint8_t>{
                  0xFF, 0xFF, static_cast<std::uint8_t>(left & 0xFF), static_cast<std::uint8_t>(left >> 8),
                  static_cast<std::uint8_t>(AudioSample(480, 1, LineStandard::Lines525) & 0xFF),
                  static_cast<std::uint8_t>(
                      static_cast<std::uint16_t>(AudioSample(480, 1, LineStandard::Lines525)) >> 8)}));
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

TEST(AudioStream, DriftAddsOrTakesSamples) {
    // 2000 ppm fast: 48096 samples a second instead of 48000, each holding the source a little
    // earlier; the stream's first second then ends 96 samples further on.
    EXPECT_EQ(StreamSamplesAt(8000, 0), 48000u);
    EXPECT_EQ(StreamSamplesAt(8000, 2000), 48096u);
    EXPECT_EQ(StreamSamplesAt(8000, -2000), 47904u);
    EXPECT_EQ(SourceSampleOf(48096, 2000), 48000u);
    EXPECT_EQ(SourceSampleOf(47904, -2000), 48000u);
    EXPECT_EQ(AudioPacketBytes(0), 192);
    EXPECT_EQ(AudioPacketBytes(2000), 196);
    EXPECT_EQ(AudioPacketBytes(-2000), 192);
    // The click of second 1 (625 lines) sits at stream sample 48096 when the clock runs fast.
    std::vector<std::uint8_t> bytes;
    AudioStreamBytes(0, false, 48095 * 4, 12, bytes, AudioClock{k625, 2000});
    const auto click = static_cast<std::uint16_t>(kClickLevel);
    EXPECT_NE(bytes[0] | bytes[1] << 8, click);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, click);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, click);
}

}  // namespace
}  // namespace kv::emu
