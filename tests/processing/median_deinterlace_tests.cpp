#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/processing/MediaPrimitives.h"

namespace {

using Frame = std::vector<UCHAR>;
constexpr LONG kW = 4;
constexpr LONG kH = 5;

UCHAR& At(Frame& f, LONG line, LONG column) {
    return f[static_cast<std::size_t>(line * kW + column)];
}

struct Flags {
    BOOLEAN topField = 1;
    BOOLEAN copyField = 1;
    BOOLEAN extraClamp = 0;
    BOOLEAN topFirst = 1;
};

// frames = t-3, t-2, t-1, t
Frame Deinterlace(const Frame (&frames)[4], LONG threshold, Flags flags = {}) {
    Frame out(kW * kH, 0xEE);
    const UCHAR* src[4] = {frames[0].data(), frames[1].data(), frames[2].data(), frames[3].data()};
    EXPECT_EQ(DeinterlaceMedianThreshold(src, kW, out.data(), kW, {kW, kH}, threshold, flags.topFirst,
                                         flags.topField, flags.copyField, flags.extraClamp),
              MediaOk);
    return out;
}

TEST(DeinterlaceMedianThreshold, StaticPictureComesBackUnchanged) {
    std::mt19937 random(1);
    Frame picture(kW * kH);
    for (auto& b : picture) {
        b = static_cast<UCHAR>(random());
    }
    const Frame frames[4] = {picture, picture, picture, picture};
    for (BOOLEAN topField : {0, 1}) {
        EXPECT_EQ(Deinterlace(frames, 12, {.topField = topField}), picture);
    }
}

// A moving pixel at line 2, column 1: the candidate A from t-3 stays unless the two vertical
// neighbours in t-2 both lie more than 6 away on the same side (235 caps the upper bound).
TEST(DeinterlaceMedianThreshold, MovingPixelsKeepTheCandidateUnlessBothNeighboursAreFar) {
    struct Case {
        UCHAR candidate, up, down, expected;
    };
    const Case cases[] = {
        {100, 50, 60, 55},                           // both below 94
        {100, 94, 60, 100},                          // 94 is not below 94
        {100, 50, 200, 100},                         // one each side
        {100, 110, 120, 115},                        // both above 106
        {100, 106, 120, 100},                        // 106 is not above 106
        {3, 0, 1, 3},                                // the lower bound stops at 0
        {230, 240, 250, 245},                        // from 229 on the upper bound is 235
        {230, 236, 235, 230}, {228, 235, 250, 243},  // 228 + 6 = 234
    };
    for (const auto& c : cases) {
        Frame f3(kW * kH, 128), f2(kW * kH, 128), f1(kW * kH, 128), f0(kW * kH, 128);
        At(f3, 2, 1) = c.candidate;
        At(f2, 1, 1) = c.up;
        At(f2, 3, 1) = c.down;
        // Matching neighbours in t-3, t-1 and t would leave only a few differences; make t differ.
        At(f0, 1, 1) = static_cast<UCHAR>(c.up ^ 0x80);
        const Frame frames[4] = {f3, f2, f1, f0};
        Frame out = Deinterlace(frames, 12);
        EXPECT_EQ(At(out, 2, 1), c.expected) << int(c.candidate) << " " << int(c.up) << " " << int(c.down);
        // Kept lines come from t-2.
        EXPECT_EQ(At(out, 1, 1), c.up);
        EXPECT_EQ(At(out, 3, 1), c.down);
    }
}

TEST(DeinterlaceMedianThreshold, StillMeansEveryDifferenceBelowTheThreshold) {
    // t differs from t-2 and t-1 by `d` on line 3; the candidate equals t-2 at its own line.
    const LONG threshold = 12;
    for (LONG d : {11, 12}) {
        Frame f3(kW * kH, 100), f2(kW * kH, 100), f1(kW * kH, 100), f0(kW * kH, 100);
        for (LONG x = 0; x < kW; ++x) {
            At(f3, 2, x) = 111;
            At(f2, 2, x) = 111;
            At(f0, 3, x) = static_cast<UCHAR>(100 + d);
        }
        const Frame frames[4] = {f3, f2, f1, f0};
        Frame out = Deinterlace(frames, threshold);
        // d = 11: still, A = 111 kept. d = 12: moving, both neighbours (100) below 105: mean 100.
        EXPECT_EQ(At(out, 2, 2), d < threshold ? 111 : 100) << d;
    }
}

TEST(DeinterlaceMedianThreshold, ThresholdsOutsideTheByteRange) {
    Frame f3(kW * kH, 100), f2(kW * kH, 100), f1(kW * kH, 100), f0(kW * kH, 100);
    for (LONG x = 0; x < kW; ++x) {
        At(f3, 2, x) = 111;
        At(f2, 2, x) = 111;
        At(f0, 3, x) = 255;
        At(f1, 1, x) = 0;
    }
    const Frame frames[4] = {f3, f2, f1, f0};
    // T <= 0: nothing is still; T above every difference: everything is.
    auto rebuilt = [&frames](LONG threshold) {
        Frame out = Deinterlace(frames, threshold);
        return At(out, 2, 0);
    };
    EXPECT_EQ(rebuilt(0), 100);
    EXPECT_EQ(rebuilt(-5), 100);
    EXPECT_EQ(rebuilt(256), 111);
    EXPECT_EQ(rebuilt(100000), 111);
}

TEST(DeinterlaceMedianThreshold, ExtraClampAppliesTheWiderTestToStillPixels) {
    // A thin bright line in a still picture: the candidate 20 lies between neighbours at 200.
    Frame picture(kW * kH, 200);
    for (LONG x = 0; x < kW; ++x) {
        At(picture, 2, x) = 20;
    }
    const Frame frames[4] = {picture, picture, picture, picture};
    Frame plain = Deinterlace(frames, 12);
    Frame clamped = Deinterlace(frames, 12, {.extraClamp = 1});
    EXPECT_EQ(At(plain, 2, 0), 20);
    EXPECT_EQ(At(clamped, 2, 0), 200);  // both above 50
    // Within 30 the still pixel stays.
    for (LONG x = 0; x < kW; ++x) {
        At(picture, 2, x) = 175;
    }
    const Frame near[4] = {picture, picture, picture, picture};
    Frame kept = Deinterlace(near, 12, {.extraClamp = 1});
    EXPECT_EQ(At(kept, 2, 0), 175);
}

TEST(DeinterlaceMedianThreshold, FieldSelectionAndCopy) {
    std::mt19937 random(2);
    Frame frames[4];
    for (auto& f : frames) {
        f.resize(kW * kH);
        for (auto& b : f) {
            b = static_cast<UCHAR>(random());
        }
    }
    // Bottom field processed: even lines come from t-2, the odd lines 1 and 3 are rebuilt.
    Frame bottom = Deinterlace(frames, 12, {.topField = 0});
    Frame top = Deinterlace(frames, 12);
    for (LONG x = 0; x < kW; ++x) {
        for (LONG line : {0, 2, 4}) {
            EXPECT_EQ(At(bottom, line, x), At(frames[1], line, x));
        }
        for (LONG line : {0, 1, 3, 4}) {
            EXPECT_EQ(At(top, line, x), At(frames[1], line, x));
        }
    }
    Frame uncopied = Deinterlace(frames, 12, {.copyField = 0});
    for (LONG x = 0; x < kW; ++x) {
        EXPECT_EQ(At(uncopied, 1, x), 0xEE);
        EXPECT_EQ(At(uncopied, 3, x), 0xEE);
        EXPECT_EQ(At(uncopied, 0, x), At(frames[1], 0, x));
        EXPECT_EQ(At(uncopied, 4, x), At(frames[1], 4, x));
        EXPECT_EQ(At(uncopied, 2, x), At(top, 2, x));
    }
    EXPECT_EQ(Deinterlace(frames, 12, {.topFirst = 0}), top);
}

}  // namespace
