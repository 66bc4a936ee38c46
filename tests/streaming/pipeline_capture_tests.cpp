// The frame pipeline through the whole driver: a capture pin on the emulated device sending its
// line pattern, read as an application reads, each picture checked against the rule of its format.
#include <algorithm>

#include "tests/streaming/capture_fixture.h"

namespace capture_test {
namespace {

constexpr ULONG kWidth = 720;
constexpr ULONG kHeight = 480;
constexpr ULONG kFrameBytes = kWidth * kHeight * 2;

bool IsBlank(const std::vector<std::uint8_t>& picture) {
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] != ((i & 1) != 0 ? 0x80 : 0x00)) {
            return false;
        }
    }
    return true;
}

// Every line L of a woven picture is line L / 2 of the field of parity L % 2: luma 16 + L mod 220,
// V 64 or 192 by parity, U the frame counter of its field; the second-marking frame has a white
// first line in both fields. Returns the U of each parity, or an explanation.
::testing::AssertionResult WovenLines(const std::vector<std::uint8_t>& picture, std::uint8_t counter[2]) {
    // From lines 2 and 3: lines 0 and 1 may be the white marking line.
    counter[0] = picture[2 * kWidth * 2 + 1];
    counter[1] = picture[3 * kWidth * 2 + 1];
    for (ULONG line = 0; line < kHeight; ++line) {
        const std::uint8_t* p = picture.data() + line * kWidth * 2;
        const unsigned parity = line % 2;
        const bool white = line < 2 && p[0] == 235;
        const std::uint8_t expected[4] = {static_cast<std::uint8_t>(white ? 235 : 16 + line % 220),
                                          white ? std::uint8_t{128} : counter[parity],
                                          static_cast<std::uint8_t>(white ? 235 : 16 + line % 220),
                                          static_cast<std::uint8_t>(white ? 128 : (parity == 0 ? 64 : 192))};
        for (ULONG i = 0; i < kWidth * 2; ++i) {
            if (p[i] != expected[i % 4]) {
                return ::testing::AssertionFailure() << "line " << line << " byte " << i << " is "
                                                     << int{p[i]} << ", expected " << int{expected[i % 4]};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct Rate {
    LONGLONG interval;
    // Pictures blank at the start at least: the first frame of a frame stream, or until two fields
    // of each parity have arrived (more when the stream's first field came in part and was dropped).
    size_t blank;
};

class PipelineCaptureTest : public CaptureTest, public ::testing::WithParamInterface<Rate> {};

TEST_P(PipelineCaptureTest, PicturesAreTheWovenLinePattern) {
    StartDevice();
    KSPIN* pin = CreateVideoPin(GetParam().interval);
    ASSERT_NE(pin, nullptr);
    constexpr size_t kFrames = 12;
    {
        Reader reader(pin, kFrameBytes, 4, true);
        ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        ASSERT_TRUE(reader.Start());
        ASSERT_TRUE(reader.WaitFor(kFrames));
        reader.StopRequeue();
        ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        const auto frames = reader.Frames();
        int previous = -1;  // both counters of the previous picture
        size_t blank = 0;
        bool pictures = false;
        for (size_t i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            if (frames[i].header.DataUsed == 0) {
                continue;  // a damaged unit, delivered empty
            }
            ASSERT_EQ(frames[i].header.DataUsed, kFrameBytes);
            if (!pictures && IsBlank(frames[i].data)) {
                ++blank;
                continue;
            }
            pictures = true;
            std::uint8_t counter[2];
            ASSERT_TRUE(WovenLines(frames[i].data, counter));
            // A two-field buffer holds one frame of the source; at field rate the newest field of
            // each parity is woven, whatever fields the stream lost in between. Every picture has
            // a newer field than the one before.
            if (GetParam().interval == 333667) {
                EXPECT_EQ(counter[0], counter[1]);
            }
            const int both = counter[0] * 256 + counter[1];
            EXPECT_NE(both, previous) << "the same picture twice";
            previous = both;
        }
        EXPECT_GE(blank, GetParam().blank);
        EXPECT_LE(blank, GetParam().blank + 2) << "pictures stayed black";
    }
    ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rates, PipelineCaptureTest, ::testing::Values(Rate{333667, 1}, Rate{166833, 3}),
                         [](const ::testing::TestParamInfo<Rate>& param) {
                             return param.param.interval == 333667 ? std::string("FrameWeave")
                                                                   : std::string("FieldPair");
                         });

}  // namespace
}  // namespace capture_test
