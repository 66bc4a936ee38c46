/*
 * Tests the blend deinterlacer in two parts: the motion-weight table CreateBlendDeinterlacer
 * builds, and the pixels DeinterlaceBlend writes from three frames. The table holds 256 weights
 * W(d) from 0 to 256, then their complements 256 - W(d), plus indices below and above which W is
 * fixed at 0 and 256. States are held by a unique_ptr that releases them with
 * FreeBlendDeinterlacer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "platform/kernel/Pool.h"

namespace {

struct StateDeleter {
    void operator()(BlendDeinterlacerState* state) const { FreeBlendDeinterlacer(state); }
};
using State = std::unique_ptr<BlendDeinterlacerState, StateDeleter>;

// Always builds a 720x480 state. EXPECT rather than ASSERT lets a failed create return an empty
// State.
State Create(LONG t0, LONG t1, double w0, double w1) {
    BlendDeinterlacerState* state = nullptr;
    EXPECT_EQ(CreateBlendDeinterlacer({720, 480}, t0, t1, w0, w1, &state), MediaOk);
    return State(state);
}

TEST(CreateBlendDeinterlacer, PipelineValuesGiveSlope26AndIntercept51) {
    // Swapping the threshold pair together with the weight pair gives the same state, so the pair
    // order does not matter.
    for (const auto& state : {Create(5, 9, 0.7, 0.3), Create(9, 5, 0.3, 0.7)}) {
        EXPECT_EQ(state->slope, 26);
        EXPECT_EQ(state->intercept, -51);
        EXPECT_EQ(state->lowerIndex, 2);
        EXPECT_EQ(state->upperIndex, 12);
        for (LONG d = 0; d < 256; ++d) {
            // For example, d = 1 gives -25, clamped to 0; d = 2 gives 1; d = 11 gives 235; d = 12
            // gives 261, clamped to 256, which matches lowerIndex 2 and upperIndex 12.
            const LONG ramp = 26 * d - 51;
            const LONG expected = ramp < 0 ? 0 : (ramp > 256 ? 256 : ramp);
            ASSERT_EQ(state->weights[d], expected) << d;
            ASSERT_EQ(state->weights[256 + d], 256 - expected) << d;
        }
        EXPECT_EQ(state->weights[1], 0);
        EXPECT_EQ(state->weights[2], 1);
        EXPECT_EQ(state->weights[11], 235);
        EXPECT_EQ(state->weights[12], 256);
    }
}

TEST(CreateBlendDeinterlacer, EqualThresholdsGiveAStep) {
    // With both thresholds at 8 the ramp has no width: W jumps from 0 at d = 7 to 256 at d = 8,
    // and the indices bracket the jump.
    const State state = Create(8, 8, 0.2, 0.9);
    for (LONG d = 0; d < 256; ++d) {
        ASSERT_EQ(state->weights[d], d >= 8 ? 256 : 0) << d;
    }
    EXPECT_EQ(state->lowerIndex, 7);
    EXPECT_EQ(state->upperIndex, 8);
}

// Below lowerIndex the table is 0 and above upperIndex it is 256, so the shortcuts of the blend
// agree with the table; and the closed form of the vector paths reproduces it.
TEST(CreateBlendDeinterlacer, IndicesAgreeWithTheTableForAnyParameters) {
    // Thresholds include both ends of the 32-bit range and weights reach 1e300, so 13^4 = 28561
    // states cover extreme and reversed parameters. Each must keep rampExact, never exceed 256,
    // have complements summing to 256, and never decrease as d grows.
    const LONG thresholds[] = {-0x7FFFFFFF - 1, -20, -1, 0, 1, 5, 9, 12, 100, 255, 256, 400, 0x7FFFFFFF};
    const double weights[] = {-1e30, -40000.0, -1.5, -0.2, 0.0, 0.3, 0.5, 0.7, 1.0, 2.0, 3.9, 70000.0, 1e300};
    for (LONG t0 : thresholds) {
        for (LONG t1 : thresholds) {
            for (double w0 : weights) {
                for (double w1 : weights) {
                    const State state = Create(t0, t1, w0, w1);
                    ASSERT_TRUE(state);
                    ASSERT_TRUE(state->rampExact) << t0 << " " << t1 << " " << w0 << " " << w1;
                    for (LONG d = 0; d < 256; ++d) {
                        const LONG w = state->weights[d];
                        ASSERT_LE(w, 256);
                        ASSERT_EQ(w + state->weights[256 + d], 256);
                        if (d < state->lowerIndex) {
                            ASSERT_EQ(w, 0) << t0 << " " << t1 << " " << w0 << " " << w1 << " d " << d;
                        }
                        if (d > state->upperIndex) {
                            ASSERT_EQ(w, 256) << t0 << " " << t1 << " " << w0 << " " << w1 << " d " << d;
                        }
                        if (d > 0) {
                            ASSERT_GE(w, state->weights[d - 1]);
                        }
                    }
                }
            }
        }
    }
}

TEST(CreateBlendDeinterlacer, PoolFailureIsAMemoryErrorAndLeavesTheOutputAlone) {
    // A sentinel that is never dereferenced: the failed create must leave the output exactly as it
    // was.
    auto* untouched = reinterpret_cast<BlendDeinterlacerState*>(0x1234);
    BlendDeinterlacerState* state = untouched;
    const SIZE_T before = kv::pool::OutstandingBlocks(MakePoolTag("Wdm "));
    // Arms a pool allocation failure; passing 0 disarms it before the successful create.
    kv::pool::FailNthAllocation(1);
    EXPECT_EQ(CreateBlendDeinterlacer({720, 480}, 5, 9, 0.7, 0.3, &state), MediaMemoryError);
    kv::pool::FailNthAllocation(0);
    EXPECT_EQ(state, untouched);
    ASSERT_EQ(CreateBlendDeinterlacer({720, 480}, 5, 9, 0.7, 0.3, &state), MediaOk);
    // A state costs exactly one block with this tag, and freeing it brings the count back to where
    // it started.
    EXPECT_EQ(kv::pool::OutstandingBlocks(MakePoolTag("Wdm ")), before + 1);
    EXPECT_EQ(FreeBlendDeinterlacer(state), MediaOk);
    EXPECT_EQ(kv::pool::OutstandingBlocks(MakePoolTag("Wdm ")), before);
}

TEST(CreateBlendDeinterlacer, NaNWeightsCountAsNoWeight) {
    // NaN for w0 must yield the same 512 entries as 0.0.
    const State state = Create(5, 9, std::nan(""), 0.7);
    const State same = Create(5, 9, 0.0, 0.7);
    EXPECT_TRUE(std::equal(std::begin(state->weights), std::end(state->weights), std::begin(same->weights)));
}

// Five lines of width 5; line 2 is rebuilt with the pipeline's flags.
class BlendPicture : public ::testing::Test {
  protected:
    static constexpr LONG kW = 5;
    static constexpr LONG kH = 5;
    using Frame = std::vector<UCHAR>;

    void SetUp() override {
        state_ = Create(5, 9, 0.7, 0.3);
        // The kept frame t-1: above = line 1, below = line 3 around the rebuilt line 2.
        current_ = {
            1,  2,   3,   4,  5,   //
            6,  50,  100, 0,  7,   // AL = 50, a = 100, AR = 0
            8,  9,   60,  11, 12,  // c = 60
            13, 250, 20,  54, 14,  // BL = 250, b = 20, BR = 54
            15, 16,  17,  18, 19,
        };
    }

    Frame Run(const Frame& prev, const Frame& next, BOOLEAN topField = 1, BOOLEAN copyField = 1,
              BOOLEAN topFirst = 1) {
        // Filled with 0xEE so any byte the blend leaves unwritten shows up.
        Frame out(kW * kH, 0xEE);
        // Source order is previous, current, next frame, and both steps equal the width.
        const UCHAR* src[3] = {prev.data(), current_.data(), next.data()};
        EXPECT_EQ(
            DeinterlaceBlend(src, kW, out.data(), kW, {kW, kH}, topFirst, topField, copyField, state_.get()),
            MediaOk);
        return out;
    }
    static UCHAR At(const Frame& f, LONG line, LONG column) {
        return f[static_cast<std::size_t>(line * kW + column)];
    }

    State state_;
    Frame current_;
};

TEST_F(BlendPicture, StillPixelsTakeTheMedianAndKeptLinesAreCopied) {
    // prev and next equal the current frame, so motion is 0 at every pixel.
    const Frame out = Run(current_, current_);
    for (LONG line : {0, 1, 3, 4}) {
        for (LONG x = 0; x < kW; ++x) {
            EXPECT_EQ(At(out, line, x), At(current_, line, x)) << line << "," << x;
        }
    }
    // Motion 0 is below the lower index: median of above, self, below.
    const UCHAR expected[kW] = {8, 50, 60, 11, 12};
    for (LONG x = 1; x < kW - 1; ++x) {
        EXPECT_EQ(At(out, 2, x), expected[x]) << x;
    }
    // Row ends blend with weight W(0) = 0: the median.
    EXPECT_EQ(At(out, 2, 0), 8);
    EXPECT_EQ(At(out, 2, kW - 1), 12);
}

TEST_F(BlendPicture, FastMotionTakesTheEdgeDirectedValue) {
    // Frames t-2 and t differ by 200 above and below: motion is far past the upper index.
    Frame moved = current_;
    for (LONG x = 0; x < kW; ++x) {
        moved[static_cast<std::size_t>(kW + x)] =
            static_cast<UCHAR>(current_[static_cast<std::size_t>(kW + x)] ^ 0xC8);
        moved[static_cast<std::size_t>(3 * kW + x)] =
            static_cast<UCHAR>(current_[static_cast<std::size_t>(3 * kW + x)] ^ 0xC8);
    }
    const Frame out = Run(moved, moved);
    // dA = |50 - 54| = 4 beats dB = |0 - 250| and dV = |100 - 20|: the mean of AL and BR.
    EXPECT_EQ(At(out, 2, 2), (50 + 54 + 1) >> 1);
    // Row ends take the line below (top field processed).
    EXPECT_EQ(At(out, 2, 0), 13);
    EXPECT_EQ(At(out, 2, kW - 1), 14);
}

TEST_F(BlendPicture, MotionInsideTheRampBlendsMedianAndEdge) {
    // Only the pixel itself moved, by 5: m = 5, W(5) = 26 * 5 - 51 = 79.
    Frame prev = current_;
    prev[2 * kW + 2] = 55;
    const Frame out = Run(prev, current_);
    const LONG median = 60;
    const LONG edge = 52;
    // (60 * 177 + 52 * 79) >> 8 = 14728 >> 8 = 57. The median is the still-picture value and the
    // edge value is the AL and BR mean from the fast-motion case.
    EXPECT_EQ(At(out, 2, 2), (median * (256 - 79) + edge * 79) >> 8);
}

TEST_F(BlendPicture, BottomFieldRebuildsOddLinesAndRowEndsUseTheLineAbove) {
    Frame moved = current_;
    // Every line of both outer frames changes, so every rebuilt pixel sees full motion.
    for (auto& b : moved) {
        b = static_cast<UCHAR>(b ^ 0xC8);
    }
    const Frame out = Run(moved, moved, /*topField=*/0);
    for (LONG line : {0, 2, 4}) {
        for (LONG x = 0; x < kW; ++x) {
            EXPECT_EQ(At(out, line, x), At(current_, line, x)) << line << "," << x;
        }
    }
    // Line 1, row ends: full motion, so the line above (line 0).
    EXPECT_EQ(At(out, 1, 0), 1);
    EXPECT_EQ(At(out, 3, kW - 1), 12);
}

TEST_F(BlendPicture, WithoutCopyFieldTheKeptLinesAreLeftAlone) {
    const Frame out = Run(current_, current_, 1, /*copyField=*/0);
    for (LONG x = 0; x < kW; ++x) {
        EXPECT_EQ(At(out, 1, x), 0xEE);
        EXPECT_EQ(At(out, 3, x), 0xEE);
        // Lines 0 and 4 belong to the processed field and have no second neighbour: copied.
        EXPECT_EQ(At(out, 0, x), At(current_, 0, x));
        EXPECT_EQ(At(out, 4, x), At(current_, 4, x));
    }
}

TEST_F(BlendPicture, FieldOrderDoesNotChangeTheResult) {
    Frame prev = current_;
    prev[2 * kW + 2] = 55;
    prev[kW + 3] = 90;
    for (BOOLEAN topField : {0, 1}) {
        // Only topFirst differs between the two runs compared.
        EXPECT_EQ(Run(prev, current_, topField, 1, 0), Run(prev, current_, topField, 1, 1));
    }
}

}  // namespace
