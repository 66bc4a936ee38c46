/*
 * Checks the byte primitives of the media layer: splitting YUY2 into Y, U and V planes, mirroring
 * 16-bit units across rows, columns or both, and permuting the four bytes of each 32-bit group.
 * The last test arms the pool to fail its next allocation, then runs every operation, the resizes
 * and both deinterlacers included. It ends with a probe allocation that must fail, which shows
 * that only the creation calls allocate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "platform/kernel/Pool.h"
#include "tests/processing/test_images.h"

namespace {

using kv::processing::test::TestImage;

// Builds a byte vector from ints so that cases can be written as literal lists. Each value is
// truncated to UCHAR.
std::vector<UCHAR> Bytes(std::initializer_list<int> values) {
    std::vector<UCHAR> out;
    for (int v : values) {
        out.push_back(static_cast<UCHAR>(v));
    }
    return out;
}

TEST(SplitYuy2ToPlanes, LumaTakesBytesZeroAndTwoChromaBytesOneAndThree) {
    // Two rows of five pixels: the odd last pixel of each row is left out.
    const auto src = Bytes({10, 11, 12, 13, 14, 15, 16, 17, 99, 99, 0, 0,  //
                            20, 21, 22, 23, 24, 25, 26, 27, 98, 98, 0, 0});
    // Each five-pixel row gives two whole pairs, so there are 4 luma bytes per row and 2 of each
    // chroma. Steps {4, 2, 2} pack the planes with no padding, and the source step of 12 skips the
    // 2 bytes after the ten used ones.
    std::vector<UCHAR> y(8, 0xEE), u(4, 0xEE), v(4, 0xEE);
    UCHAR* planes[3] = {y.data(), u.data(), v.data()};
    const LONG steps[3] = {4, 2, 2};
    ASSERT_EQ(SplitYuy2ToPlanes(src.data(), 12, planes, steps, {5, 2}), MediaOk);
    EXPECT_EQ(y, Bytes({10, 12, 14, 16, 20, 22, 24, 26}));
    EXPECT_EQ(u, Bytes({11, 15, 21, 25}));
    EXPECT_EQ(v, Bytes({13, 17, 23, 27}));
}

TEST(SplitYuy2ToPlanes, RebuildingThePlanesGivesThePictureBack) {
    std::mt19937 random(7);
    const LONG width = 720;
    const LONG height = 6;
    // The row step is 16 bytes wider than the 1440 used bytes, so a split that used the width as
    // the step would read the padding and fail the comparison.
    TestImage picture(2 * width, height, 2 * width + 16);
    picture.Fill(random);
    LONG stepY = 0;
    LONG stepC = 0;
    // Each plane takes its step from AllocPlane. u and v have the same width, so the second call
    // writes the same stepC the first one did.
    UCHAR* y = AllocPlane(width, height, &stepY);
    UCHAR* u = AllocPlane(width / 2, height, &stepC);
    UCHAR* v = AllocPlane(width / 2, height, &stepC);
    UCHAR* planes[3] = {y, u, v};
    const LONG steps[3] = {stepY, stepC, stepC};
    ASSERT_EQ(SplitYuy2ToPlanes(picture.first(), picture.step(), planes, steps, {width, height}), MediaOk);
    for (LONG k = 0; k < height; ++k) {
        for (LONG i = 0; i < width / 2; ++i) {
            const UCHAR* p = picture.row(k) + 4 * i;
            // Rebuilds pair i of row k in YUY2 order: luma from plane positions 2i and 2i+1, and U
            // and V from position i of their planes.
            const UCHAR rebuilt[4] = {y[k * stepY + 2 * i], u[k * stepC + i], y[k * stepY + 2 * i + 1],
                                      v[k * stepC + i]};
            ASSERT_EQ(std::memcmp(p, rebuilt, 4), 0) << "row " << k << " pair " << i;
        }
    }
    FreePlane(y);
    FreePlane(u);
    FreePlane(v);
}

TEST(Mirror16InPlace, AxesOnAThreeRowImage) {
    // 16-bit units 1..9 as rows {1,2,3} {4,5,6} {7,8,9}.
    struct Case {
        LONG axis;
        std::vector<USHORT> expected;
    };
    const Case cases[] = {
        {MediaMirrorRows, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
        {MediaMirrorColumns, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {MediaMirrorBoth, {9, 8, 7, 6, 5, 4, 3, 2, 1}},  // the middle row is reversed in place
    };
    for (const auto& c : cases) {
        std::vector<USHORT> image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // A step of 6 bytes holds three 16-bit units, so there is no padding here.
        ASSERT_EQ(Mirror16InPlace(reinterpret_cast<UCHAR*>(image.data()), 6, {3, 3}, c.axis), MediaOk);
        EXPECT_EQ(image, c.expected) << "axis " << c.axis;
    }
}

TEST(Mirror16InPlace, StepLargerThanTheRowLeavesThePaddingAlone) {
    // The step holds three units but the width is two, so 0xAAAA and 0xBBBB are padding that must
    // not move.
    std::vector<USHORT> image = {1, 2, 0xAAAA, 3, 4, 0xBBBB};
    ASSERT_EQ(Mirror16InPlace(reinterpret_cast<UCHAR*>(image.data()), 6, {2, 2}, MediaMirrorBoth), MediaOk);
    EXPECT_EQ(image, (std::vector<USHORT>{4, 3, 0xAAAA, 2, 1, 0xBBBB}));
}

TEST(ReorderChannels4InPlace, SwapsChromaBackIntoYuy2Order) {
    // Output byte i takes input byte order[i], so {0, 3, 2, 1} swaps bytes 1 and 3 of each group.
    // Width 2 counts 4-byte groups.
    auto image = Bytes({'Y', 'V', 'y', 'U', 1, 2, 3, 4});
    const LONG order[4] = {0, 3, 2, 1};
    ASSERT_EQ(ReorderChannels4InPlace(image.data(), 8, {2, 1}, order), MediaOk);
    EXPECT_EQ(image, Bytes({'Y', 'U', 'y', 'V', 1, 4, 3, 2}));
}

// The rotation {1, 2, 3, 0} on 1 2 3 4 gives 2 3 4 1, which is right only if all four bytes are
// read before any is written. {0, 0, 0, 0} shows that an index may repeat.
TEST(ReorderChannels4InPlace, ReadsAllFourBeforeWritingAndAllowsRepeats) {
    struct Case {
        LONG order[4];
        std::vector<UCHAR> expected;
    };
    const Case cases[] = {
        {{3, 2, 1, 0}, Bytes({4, 3, 2, 1})},
        {{1, 2, 3, 0}, Bytes({2, 3, 4, 1})},
        {{0, 0, 0, 0}, Bytes({1, 1, 1, 1})},
        {{3, 3, 0, 1}, Bytes({4, 4, 1, 2})},
    };
    for (const auto& c : cases) {
        auto image = Bytes({1, 2, 3, 4});
        ASSERT_EQ(ReorderChannels4InPlace(image.data(), 4, {1, 1}, c.order), MediaOk);
        EXPECT_EQ(image, c.expected);
    }
}

TEST(MirrorAndReorder, HorizontalMirrorOfAYuy2LineKeepsItsChromaOrder) {
    // Y0 U Y1 V Y2 U' Y3 V'  ->  Y3 U' Y2 V' Y1 U Y0 V
    auto line = Bytes({'0', 'u', '1', 'v', '2', 'U', '3', 'V'});
    // Reversing the four 16-bit units gives 3V 2U 1v 0u, which puts V before U in each group.
    // Swapping bytes 1 and 3 then restores the Y U Y V order.
    ASSERT_EQ(Mirror16InPlace(line.data(), 8, {4, 1}, MediaMirrorColumns), MediaOk);
    const LONG order[4] = {0, 3, 2, 1};
    ASSERT_EQ(ReorderChannels4InPlace(line.data(), 8, {2, 1}, order), MediaOk);
    EXPECT_EQ(line, Bytes({'3', 'U', '2', 'V', '1', 'u', '0', 'v'}));
}

TEST(MediaPrimitives, NoOperationAllocatesExceptTheCreations) {
    std::mt19937 random(3);
    TestImage frame(1440, 8, 1440);
    frame.Fill(random);
    TestImage other(1440, 8, 1440);
    other.Fill(random);
    TestImage out(1440, 8, 1440);
    BlendDeinterlacerState* state = nullptr;
    // The deinterlacer state is created before arming the failure, since creation is allowed to
    // allocate.
    ASSERT_EQ(CreateBlendDeinterlacer({720, 8}, 5, 9, 0.7, 0.3, &state), MediaOk);

    // The next pool allocation fails: if an operation took it, the probe below would succeed.
    kv::pool::FailNthAllocation(1);
    // The split writes its planes over rows 0 to 1, 2 to 3 and 4 to 5 of `other`, so the planes do
    // not overlap.
    UCHAR* planes[3] = {other.row(0), other.row(2), other.row(4)};
    const LONG steps[3] = {1440, 1440, 1440};
    EXPECT_EQ(SplitYuy2ToPlanes(frame.first(), 1440, planes, steps, {720, 2}), MediaOk);
    // These are the five interpolation modes that the resize tests also use.
    for (LONG mode : {1, 2, 4, 8, 16}) {
        EXPECT_EQ(ResizePlaneLinear(frame.first(), {720, 4}, 1440, {0, 0, 720, 4}, other.first(), 1440,
                                    {700, 8}, 0.9, 2.0, mode),
                  MediaOk);
    }
    EXPECT_EQ(ResizeYuy2Linear(frame.first(), {720, 4}, 1440, {0, 0, 720, 4}, other.first(), 1440, {720, 8},
                               1.0, 2.0, 2),
              MediaOk);
    // The frames are given in the order t-3, t-2, t-1, t, and `other` stands in as t-1 so that
    // some pixels move.
    const UCHAR* four[4] = {frame.row(0), frame.row(0), other.row(0), frame.row(0)};
    EXPECT_EQ(DeinterlaceMedianThreshold(four, 1440, out.first(), 1440, {1440, 8}, 12, 1, 1, 1, 1), MediaOk);
    const UCHAR* three[3] = {frame.row(0), other.row(0), frame.row(0)};
    EXPECT_EQ(DeinterlaceBlend(three, 1440, out.first(), 1440, {1440, 8}, 1, 1, 1, state), MediaOk);
    for (LONG axis : {0, 1, 2}) {
        EXPECT_EQ(Mirror16InPlace(frame.first(), 1440, {720, 8}, axis), MediaOk);
    }
    const LONG order[4] = {0, 3, 2, 1};
    EXPECT_EQ(ReorderChannels4InPlace(frame.first(), 1440, {360, 8}, order), MediaOk);
    // If any operation above had taken the armed failure, this allocation would succeed.
    PVOID probe = ExAllocatePoolWithTag(NonPagedPool, 16, MakePoolTag("Wdm "));
    EXPECT_EQ(probe, nullptr);
    // Disarming with 0 lets later tests allocate normally.
    kv::pool::FailNthAllocation(0);
    ExFreePoolWithTag(probe, MakePoolTag("Wdm "));
    FreeBlendDeinterlacer(state);
}

}  // namespace
