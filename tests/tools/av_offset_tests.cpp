// kvcap's A/V offset meter on buffers made here: a click found once whatever buffer boundary it
// crosses, at its sample's time; no click taken from the start of a buffer after a gap; marked
// pictures paired with the nearest click only when close; the trim's counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ks/KsGuids.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/CaptureAvOffset.h"

namespace kvcap {
namespace {

constexpr ULONG kStamped = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
constexpr ULONG kWidth = 8;
constexpr ULONG kHeight = 4;

WAVEFORMATEX Stereo48k() {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    wave.nAvgBytesPerSec = 192000;
    wave.nBlockAlign = 4;
    wave.wBitsPerSample = 16;
    return wave;
}

// 50 ms of quiet stereo with a 48-sample click from sample `click` (may run past the end).
std::vector<std::uint8_t> AudioBuffer(long click = -1) {
    std::vector<std::uint8_t> data(9600, 0);
    for (long s = click; click >= 0 && s < click + 48 && s < 2400; ++s) {
        const std::int16_t level = 30000;
        std::memcpy(&data[static_cast<size_t>(s) * 4], &level, 2);
        std::memcpy(&data[static_cast<size_t>(s) * 4 + 2], &level, 2);
    }
    return data;
}

// The rest of a click begun in the previous buffer: its first `samples` samples.
std::vector<std::uint8_t> ClickTail(long samples) {
    std::vector<std::uint8_t> data(9600, 0);
    for (long s = 0; s < samples; ++s) {
        const std::int16_t level = 30000;
        std::memcpy(&data[static_cast<size_t>(s) * 4], &level, 2);
        std::memcpy(&data[static_cast<size_t>(s) * 4 + 2], &level, 2);
    }
    return data;
}

CaptureRecord Audio(LONGLONG time, ULONG used = 9600, ULONG flags = kStamped) {
    CaptureRecord record;
    record.time = time;
    record.duration = 500000;
    record.flags = flags;
    record.dataUsed = used;
    return record;
}

std::vector<std::uint8_t> Picture(bool marked) {
    std::vector<std::uint8_t> data(kWidth * kHeight * 2, 0x40);
    if (marked) {
        for (ULONG i = 0; i < kWidth * 2; ++i) {
            data[i] = i % 2 == 0 ? 235 : 128;  // YUY2: the first line white
        }
    }
    return data;
}

CaptureRecord Video(LONGLONG time) {
    CaptureRecord record;
    record.time = time;
    record.duration = 333667;
    record.flags = kStamped;
    record.dataUsed = kWidth * kHeight * 2;
    return record;
}

TEST(AvOffsetMeter, ClickAcrossABufferBoundaryCountsOnceAtItsFirstSample) {
    AvOffsetMeter meter(Stereo48k(), kWidth, kHeight);
    const auto first = AudioBuffer(2380);  // 20 samples here, 28 in the next buffer
    const auto second = ClickTail(28);
    meter.OnAudio(Audio(10000000), AudioBuffer().data());
    meter.OnAudio(Audio(10500000), first.data());
    meter.OnAudio(Audio(11000000), second.data());
    const auto picture = Picture(true);
    // Sample 2380 of the buffer stamped 1.05 s: 1.05 s + 2380 / 48000 s.
    const LONGLONG click = 10500000 + 2380 * 10000000LL / 48000;
    meter.OnVideo(Video(click - 1000000), picture.data());
    const auto offset = meter.Offset();
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->pairs, 1u);
    EXPECT_DOUBLE_EQ(offset->meanMs, 100.0);
    EXPECT_DOUBLE_EQ(offset->spreadMs, 0.0);
}

TEST(AvOffsetMeter, NoClickTakenFromTheStartOfABufferAfterAGap) {
    AvOffsetMeter meter(Stereo48k(), kWidth, kHeight);
    const auto tail = ClickTail(28);
    // After a discontinuity, and after a trimmed buffer, the samples before are not known.
    meter.OnAudio(Audio(0, 9600, kStamped | KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY), tail.data());
    meter.OnAudio(Audio(500000, 9584), AudioBuffer().data());
    meter.OnAudio(Audio(1000000), tail.data());
    meter.OnVideo(Video(0), Picture(true).data());
    EXPECT_FALSE(meter.Offset().has_value());
    const AudioTrimTotals trim = meter.Trim();
    EXPECT_EQ(trim.trimmedBytes, 16u);
    EXPECT_EQ(trim.droppedBuffers, 0u);
}

TEST(AvOffsetMeter, PairsOnlyCloseMarksAndTheFirstPictureOfAMark) {
    AvOffsetMeter meter(Stereo48k(), kWidth, kHeight);
    // Clicks at 1.0 s and 2.0 s (sample 0 of their buffers), 3.0 s without a marked picture.
    for (LONGLONG second : {1, 2, 3}) {
        meter.OnAudio(Audio(second * 10000000 - 500000), AudioBuffer().data());
        meter.OnAudio(Audio(second * 10000000), AudioBuffer(0).data());
    }
    // The mark of 1 s shown in two field pictures; that of 2 s once; none near 3 s.
    meter.OnVideo(Video(9000000), Picture(true).data());
    meter.OnVideo(Video(9166833), Picture(true).data());
    meter.OnVideo(Video(19500000), Picture(true).data());
    meter.OnVideo(Video(25000000), Picture(false).data());
    const auto offset = meter.Offset();
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->pairs, 2u);
    EXPECT_DOUBLE_EQ(offset->minMs, 50.0);
    EXPECT_DOUBLE_EQ(offset->maxMs, 100.0);
    EXPECT_DOUBLE_EQ(offset->meanMs, 75.0);
    EXPECT_DOUBLE_EQ(offset->spreadMs, 50.0);
}

TEST(AvOffsetMeter, TrimCountsStampedBuffersOnly) {
    AvOffsetMeter meter(Stereo48k(), 0, 0);
    const auto quiet = AudioBuffer();
    meter.OnAudio(Audio(0, 9600), quiet.data());
    meter.OnAudio(Audio(500000, 9584), quiet.data());
    meter.OnAudio(Audio(1000000, 0), quiet.data());
    // A buffer the stop gave back unfilled carries no time: not the trim's.
    meter.OnAudio(Audio(0, 0, 0), quiet.data());
    const AudioTrimTotals trim = meter.Trim();
    EXPECT_EQ(trim.trimmedBytes, 16u);
    EXPECT_EQ(trim.droppedBuffers, 1u);
    EXPECT_FALSE(meter.Joint());
}

}  // namespace
}  // namespace kvcap
