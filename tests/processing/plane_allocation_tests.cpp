/*
 * Checks AllocPlane and FreePlane. The row step is the width rounded up to a multiple of 32, and
 * the first row starts 32-byte aligned. Sizes that are not positive or too large give null with
 * the step set to 0, as does a failed pool allocation. Each plane is one pool block under the "Wdm
 * " tag, and FreePlane gives it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "driver/processing/MediaPrimitives.h"
#include "platform/kernel/Pool.h"

namespace {

constexpr ULONG kWdm = MakePoolTag("Wdm ");

TEST(PlaneAllocation, StepIsWidthRoundedUpTo32AndRowsAreAligned) {
    struct Case {
        LONG width;
        LONG expectedStep;
    };
    // For example, 33 rounds up to 64, 360 to 384 (12 × 32) and 720 to 736 (23 × 32).
    const Case cases[] = {{1, 32}, {31, 32}, {32, 32}, {33, 64}, {360, 384}, {720, 736}};
    for (const auto& c : cases) {
        LONG step = -1;
        UCHAR* plane = AllocPlane(c.width, 3, &step);
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(step, c.expectedStep) << "width " << c.width;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane) % 32, 0u);
        // The whole step x height block is usable.
        std::memset(plane, 0xA5, static_cast<std::size_t>(step) * 3);
        FreePlane(plane);
    }
}

TEST(PlaneAllocation, NonPositiveSizesGiveNullAndStepZero) {
    // Rounding 0x7FFFFFF0 up to 32 would give 0x80000000, which is past the LONG range, so that
    // width is refused too.
    const MediaSize cases[] = {{0, 10}, {10, 0}, {-1, 10}, {10, -5}, {0x7FFFFFF0, 1}};
    for (const auto& c : cases) {
        LONG step = 123;
        EXPECT_EQ(AllocPlane(c.width, c.height, &step), nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(step, 0);
    }
    // A null step pointer is refused even when the size is valid.
    EXPECT_EQ(AllocPlane(16, 16, nullptr), nullptr);
}

TEST(PlaneAllocation, BlocksComeFromThePoolUnderWdmAndGoBack) {
    const SIZE_T before = kv::pool::OutstandingBlocks(kWdm);
    LONG step = 0;
    UCHAR* a = AllocPlane(100, 10, &step);
    UCHAR* b = AllocPlane(7, 1, &step);
    // Each plane counts as one outstanding block, whatever its size.
    EXPECT_EQ(kv::pool::OutstandingBlocks(kWdm), before + 2);
    FreePlane(a);
    FreePlane(b);
    // FreePlane accepts null and leaves the count unchanged.
    FreePlane(nullptr);
    EXPECT_EQ(kv::pool::OutstandingBlocks(kWdm), before);
}

TEST(PlaneAllocation, PoolFailureGivesNull) {
    // Arming with 1 fails the next pool allocation, and 0 disarms it.
    kv::pool::FailNthAllocation(1);
    LONG step = 55;
    EXPECT_EQ(AllocPlane(64, 64, &step), nullptr);
    EXPECT_EQ(step, 0);
    kv::pool::FailNthAllocation(0);
}

}  // namespace
