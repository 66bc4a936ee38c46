/*
 * Checks the resize of one byte plane and of a YUY2 picture. It covers how destination lines map
 * to source positions, how region, factor and the given size set the destination size, and how the
 * region is clipped to the image. It also runs each interpolation mode on simple inputs and checks
 * that a YUY2 resize equals separate plane resizes of luma and chroma. Finally it checks that the
 * one-to-one-column path matches the general separable body. Destinations start filled with a
 * canary byte so that WrittenExtent can measure what was written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/ResizeSeparable.h"
#include "tests/processing/test_images.h"

namespace {

using kv::processing::test::TestImage;

// WrittenExtent stops at this value, so it only measures correctly where no written byte can equal
// it, as with the flat 0x10 source of DestinationSizeRules.
constexpr UCHAR kCanary = 0xEE;

// Rows and columns of `dst` that the resize wrote (the canary marks untouched bytes).
MediaSize WrittenExtent(const std::vector<UCHAR>& dst, LONG step, LONG rows) {
    // Each row's written width is its run of leading non-canary bytes. The height is the last row
    // with any such bytes, and the width is the widest run. For example, rows writing 5, 5, 5 then
    // nothing give {5, 3}.
    MediaSize extent{0, 0};
    for (LONG k = 0; k < rows; ++k) {
        LONG width = 0;
        while (width < step && dst[static_cast<std::size_t>(k * step + width)] != kCanary) {
            ++width;
        }
        if (width > 0) {
            extent.height = k + 1;
            extent.width = width > extent.width ? width : extent.width;
        }
    }
    return extent;
}

TEST(ResizePlaneLinear, FieldToFrameMapsLineKToSourcePositionK239Over479) {
    const LONG width = 720;
    // Source line r holds the value r, so the output value is the interpolated source position.
    std::vector<UCHAR> field(static_cast<std::size_t>(width) * 240);
    for (LONG r = 0; r < 240; ++r) {
        for (LONG x = 0; x < width; ++x) {
            field[static_cast<std::size_t>(r * width + x)] = static_cast<UCHAR>(r);
        }
    }
    std::vector<UCHAR> frame(static_cast<std::size_t>(width) * 480, kCanary);
    ASSERT_EQ(ResizePlaneLinear(field.data(), {width, 240}, width, {0, 0, width, 240}, frame.data(), width,
                                {width, 480}, 1.0, 2.0, MediaInterLinear),
              MediaOk);
    for (LONG k = 0; k < 480; ++k) {
        const double position = k * 239.0 / 479.0;
        const auto expected = static_cast<UCHAR>(std::floor(position + 0.5));
        // Sampling every 97th column is enough, since every column of a source line holds the same
        // value.
        for (LONG x = 0; x < width; x += 97) {
            ASSERT_EQ(frame[static_cast<std::size_t>(k * width + x)], expected) << "line " << k;
        }
    }
}

TEST(ResizePlaneLinear, ColumnsMapOneToOneWhenTheWidthIsKept) {
    std::mt19937 random(11);
    TestImage src(37, 5, 40);
    src.Fill(random);
    std::vector<UCHAR> dst(37 * 9, kCanary);
    ASSERT_EQ(
        ResizePlaneLinear(src.first(), {37, 5}, 40, {0, 0, 37, 5}, dst.data(), 37, {37, 9}, 1.0, 1.8, 2),
        MediaOk);
    // Destination line 8 sits exactly on source line 4, line 0 on line 0.
    for (LONG x = 0; x < 37; ++x) {
        EXPECT_EQ(dst[static_cast<std::size_t>(x)], src.row(0)[x]);
        EXPECT_EQ(dst[static_cast<std::size_t>(8 * 37 + x)], src.row(4)[x]);
    }
}

TEST(ResizePlaneLinear, DestinationSizeRules) {
    struct Case {
        LONG region;
        double factor;
        LONG given;
        LONG expected;  // 0: empty destination
    };
    // The cases show the rules. The size is region × factor truncated (2.9 gives 2) and capped at
    // the given size (20 becomes 15, and 1e9 becomes 6). A product of 0.5 or 0.6 still gives 1,
    // while 0.4 or less gives an empty destination.
    const Case cases[] = {
        {10, 1.0, 10, 10}, {10, 0.5, 10, 5},    {10, 0.3, 10, 3},   {10, 0.7, 10, 7},  {10, 0.29, 10, 2},
        {10, 2.0, 15, 15}, {10, 0.05, 10, 1},   {10, 0.06, 10, 1},  {10, 0.04, 10, 0}, {1, 0.5, 10, 1},
        {1, 1e9, 6, 6},    {3, 1.0 / 3, 10, 1}, {10, 1e-300, 4, 0},
    };
    for (const auto& c : cases) {
        std::vector<UCHAR> src(static_cast<std::size_t>(c.region * c.region), 0x10);
        std::vector<UCHAR> dst(static_cast<std::size_t>(c.given * c.given), kCanary);
        const MediaStatus status =
            ResizePlaneLinear(src.data(), {c.region, c.region}, c.region, {0, 0, c.region, c.region},
                              dst.data(), c.given, {c.given, c.given}, c.factor, c.factor, MediaInterLinear);
        // An empty destination is reported as an error and nothing at all is written.
        if (c.expected == 0) {
            EXPECT_EQ(status, MediaEmptyDestinationError) << c.region << " x " << c.factor;
            EXPECT_EQ(WrittenExtent(dst, c.given, c.given).width, 0);
            continue;
        }
        ASSERT_EQ(status, MediaOk) << c.region << " x " << c.factor;
        const MediaSize extent = WrittenExtent(dst, c.given, c.given);
        EXPECT_EQ(extent.width, c.expected) << c.region << " x " << c.factor;
        EXPECT_EQ(extent.height, c.expected) << c.region << " x " << c.factor;
    }
}

TEST(ResizePlaneLinear, RegionIsClippedToTheImageAndNothingOutsideItIsRead) {
    std::mt19937 random(5);
    TestImage src(20, 12, 24);
    src.Fill(random);
    // Region x 6..19 (asked 6..29), y 4..11 (asked 4..19).
    std::vector<UCHAR> clipped(14 * 16, kCanary);
    std::vector<UCHAR> exact(14 * 16, kCanary);
    ASSERT_EQ(ResizePlaneLinear(src.first(), {20, 12}, 24, {6, 4, 24, 16}, clipped.data(), 14, {14, 16}, 1.0,
                                2.0, 2),
              MediaOk);
    ASSERT_EQ(
        ResizePlaneLinear(src.first(), {20, 12}, 24, {6, 4, 14, 8}, exact.data(), 14, {14, 16}, 1.0, 2.0, 2),
        MediaOk);
    EXPECT_EQ(clipped, exact);
    // Changing pixels outside the region changes nothing.
    for (LONG k = 0; k < 12; ++k) {
        for (LONG x = 0; x < 24; ++x) {
            // Flips every byte outside the region, including padding columns 20 to 23 and rows 0
            // to 3.
            if (k < 4 || x < 6 || x >= 20) {
                src.row(k)[x] ^= 0x5A;
            }
        }
    }
    std::vector<UCHAR> again(14 * 16, kCanary);
    ASSERT_EQ(
        ResizePlaneLinear(src.first(), {20, 12}, 24, {6, 4, 14, 8}, again.data(), 14, {14, 16}, 1.0, 2.0, 2),
        MediaOk);
    EXPECT_EQ(again, exact);
}

TEST(ResizePlaneLinear, SingleSourceLineOrSingleDestinationLine) {
    const std::vector<UCHAR> row = {1, 50, 100, 150, 200, 250};
    std::vector<UCHAR> tall(6 * 4, kCanary);
    // A single source line at factor 4 is repeated on all four destination lines.
    ASSERT_EQ(ResizePlaneLinear(row.data(), {6, 1}, 6, {0, 0, 6, 1}, tall.data(), 6, {6, 4}, 1.0, 4.0, 2),
              MediaOk);
    for (LONG k = 0; k < 4; ++k) {
        EXPECT_TRUE(std::equal(row.begin(), row.end(), tall.begin() + 6 * k)) << "line " << k;
    }
    std::vector<UCHAR> one(1, kCanary);
    // Region columns 2 to 5 at factor 0.25 give 4 × 0.25 = 1 pixel, taken at region position 0,
    // which is source column 2.
    ASSERT_EQ(ResizePlaneLinear(row.data(), {6, 1}, 6, {2, 0, 4, 1}, one.data(), 1, {1, 1}, 0.25, 1.0, 2),
              MediaOk);
    EXPECT_EQ(one[0], 100);  // position 0 of the region
}

TEST(ResizePlaneLinear, EveryModeKeepsAnImageOfTheSameSize) {
    std::mt19937 random(9);
    TestImage src(13, 7, 16);
    src.Fill(random);
    // At factor 1 every mode must return the source exactly. The source step of 16 is wider than
    // the width of 13, so copying the padding would break the comparison.
    for (LONG mode : {1, 2, 4, 8, 16}) {
        std::vector<UCHAR> dst(13 * 7, kCanary);
        ASSERT_EQ(ResizePlaneLinear(src.first(), {13, 7}, 16, {0, 0, 13, 7}, dst.data(), 13, {13, 7}, 1.0,
                                    1.0, mode),
                  MediaOk);
        for (LONG k = 0; k < 7; ++k) {
            ASSERT_TRUE(std::equal(src.row(k), src.row(k) + 13, dst.begin() + 13 * k)) << "mode " << mode;
        }
    }
}

TEST(ResizePlaneLinear, EveryModeKeepsAFlatImageFlat) {
    std::vector<UCHAR> src(31 * 17, 77);
    for (LONG mode : {1, 2, 4, 8, 16}) {
        for (double factor : {0.3, 0.77, 1.6, 3.0}) {
            std::vector<UCHAR> dst(100 * 60, 0);
            ASSERT_EQ(ResizePlaneLinear(src.data(), {31, 17}, 31, {0, 0, 31, 17}, dst.data(), 100, {100, 60},
                                        factor, factor, mode),
                      MediaOk);
            // The expected size is the product truncated. The 1e-7 keeps a product that falls a
            // hair below a whole number from losing one.
            const LONG w = static_cast<LONG>(31 * factor + 1e-7);
            const LONG h = static_cast<LONG>(17 * factor + 1e-7);
            for (LONG k = 0; k < h; ++k) {
                for (LONG x = 0; x < w; ++x) {
                    ASSERT_EQ(dst[static_cast<std::size_t>(k * 100 + x)], 77) << mode << " " << factor;
                }
            }
        }
    }
}

TEST(ResizePlaneLinear, SupersamplingAveragesWhatEachCellCovers) {
    const std::vector<UCHAR> src = {10, 20, 30, 40,  //
                                    50, 60, 70, 81};
    std::vector<UCHAR> dst(2, kCanary);
    ASSERT_EQ(ResizePlaneLinear(src.data(), {4, 2}, 4, {0, 0, 4, 2}, dst.data(), 2, {2, 1}, 0.5, 0.5,
                                MediaInterSuper),
              MediaOk);
    EXPECT_EQ(dst[0], 35);  // (10 + 20 + 50 + 60) / 4
    EXPECT_EQ(dst[1], 55);  // (30 + 40 + 70 + 81 + 2) / 4, rounded
}

TEST(ResizePlaneLinear, NearestTakesTheClosestSourcePixel) {
    const std::vector<UCHAR> src = {0, 10, 20, 30, 40};
    std::vector<UCHAR> dst(3, kCanary);
    // Positions 0, 2, 4.
    ASSERT_EQ(ResizePlaneLinear(src.data(), {5, 1}, 5, {0, 0, 5, 1}, dst.data(), 3, {3, 1}, 0.6, 1.0, 1),
              MediaOk);
    EXPECT_EQ(dst, (std::vector<UCHAR>{0, 20, 40}));
}

TEST(ResizePlaneLinear, CubicAndLanczosFollowARampAwayFromTheBorders) {
    std::vector<UCHAR> src(64);
    for (LONG x = 0; x < 64; ++x) {
        src[static_cast<std::size_t>(x)] = static_cast<UCHAR>(3 * x);
    }
    // From 64 pixels at factor 2, the 127 outputs map output k to source position k × 63/126. The
    // ramp of 3 per pixel then gives 1.5k. Eight outputs at each end are skipped because these
    // kernels reach past the borders there.
    for (LONG mode : {4, 16}) {
        std::vector<UCHAR> dst(127, kCanary);
        ASSERT_EQ(ResizePlaneLinear(src.data(), {64, 1}, 64, {0, 0, 64, 1}, dst.data(), 127, {127, 1}, 2.0,
                                    1.0, mode),
                  MediaOk);
        for (LONG k = 8; k < 119; ++k) {
            const double expected = 3.0 * k * 63.0 / 126.0;
            EXPECT_NEAR(dst[static_cast<std::size_t>(k)], expected, 1.0) << "mode " << mode << " index " << k;
        }
    }
}

// A YUY2 resize is the plane resize of its luma at full width and of each chroma at half width.
TEST(ResizeYuy2Linear, EqualsThePlaneResizeOfEachChannel) {
    std::mt19937 random(21);
    struct Case {
        MediaSize src;
        MediaRect roi;
        MediaSize dst;
        double fx;
        double fy;
        LONG mode;
        MediaSize out;  // what the destination size rules give, YUY2 width even
    };
    // Read from the cases: a region of 20 × 6 at factors 2.5 and 2.3 gives 50 × 13.8, so 13 lines.
    // A width of 20 × 0.55 = 11 is made even as 10.
    const Case cases[] = {
        {{720, 12}, {0, 0, 720, 12}, {720, 24}, 1.0, 2.0, 2, {720, 24}},  // the vertical path
        {{720, 12}, {0, 0, 720, 12}, {640, 24}, 640.0 / 720, 2.0, 2, {640, 24}},
        {{34, 9}, {4, 2, 20, 6}, {50, 14}, 2.5, 2.3, 2, {50, 13}},
        {{34, 9}, {4, 2, 20, 6}, {50, 14}, 0.55, 1.0, 1, {10, 6}},
        {{34, 9}, {2, 1, 30, 8}, {50, 14}, 1.3, 0.7, 4, {38, 5}},
        {{34, 9}, {0, 0, 34, 9}, {50, 14}, 0.5, 0.5, 8, {16, 4}},
    };
    for (const auto& c : cases) {
        // The width counts pixels at 2 bytes each, plus 6 padding bytes per row.
        TestImage src(2 * static_cast<std::size_t>(c.src.width), c.src.height, 2 * c.src.width + 6);
        src.Fill(random);
        // The 4 padding bytes on each destination line must stay canary.
        const LONG dstStep = 2 * c.dst.width + 4;
        std::vector<UCHAR> yuy2(static_cast<std::size_t>(dstStep * c.dst.height), kCanary);
        ASSERT_EQ(ResizeYuy2Linear(src.first(), c.src, src.step(), c.roi, yuy2.data(), dstStep, c.dst, c.fx,
                                   c.fy, c.mode),
                  MediaOk);

        // Channel planes of the source.
        const LONG w = c.src.width;
        std::vector<UCHAR> planes[3] = {std::vector<UCHAR>(static_cast<std::size_t>(w * c.src.height)),
                                        std::vector<UCHAR>(static_cast<std::size_t>(w / 2 * c.src.height)),
                                        std::vector<UCHAR>(static_cast<std::size_t>(w / 2 * c.src.height))};
        for (LONG k = 0; k < c.src.height; ++k) {
            for (LONG i = 0; i < w / 2; ++i) {
                const UCHAR* p = src.row(k) + 4 * i;
                planes[0][static_cast<std::size_t>(k * w + 2 * i)] = p[0];
                planes[0][static_cast<std::size_t>(k * w + 2 * i + 1)] = p[2];
                planes[1][static_cast<std::size_t>(k * (w / 2) + i)] = p[1];
                planes[2][static_cast<std::size_t>(k * (w / 2) + i)] = p[3];
            }
        }
        const LONG outWidth = c.out.width;
        const LONG outHeight = c.out.height;
        // Nothing past the destination size is written.
        for (LONG k = 0; k < c.dst.height; ++k) {
            // On lines inside the output only bytes past 2 × outWidth must stay canary. Lines
            // below the output must be entirely untouched.
            for (LONG x = (k < outHeight ? 2 * outWidth : 0); x < dstStep; ++x) {
                ASSERT_EQ(yuy2[static_cast<std::size_t>(k * dstStep + x)], kCanary)
                    << "line " << k << " byte " << x;
            }
        }
        std::vector<UCHAR> luma(static_cast<std::size_t>(outWidth * outHeight), kCanary);
        // Factors of 1e9 let the given size cap the result, so each reference plane is exactly
        // outWidth × outHeight.
        ASSERT_EQ(ResizePlaneLinear(planes[0].data(), {w, c.src.height}, w, c.roi, luma.data(), outWidth,
                                    {outWidth, outHeight}, 1e9, 1e9, c.mode),
                  MediaOk);
        for (int ch = 1; ch <= 2; ++ch) {
            std::vector<UCHAR> chroma(static_cast<std::size_t>(outWidth / 2 * outHeight), kCanary);
            // Each chroma sample spans two pixels, so the region's x and width are halved: {4, 2,
            // 20, 6} becomes {2, 2, 10, 6}.
            const MediaRect roi{c.roi.x / 2, c.roi.y, c.roi.width / 2, c.roi.height};
            ASSERT_EQ(ResizePlaneLinear(planes[ch].data(), {w / 2, c.src.height}, w / 2, roi, chroma.data(),
                                        outWidth / 2, {outWidth / 2, outHeight}, 1e9, 1e9, c.mode),
                      MediaOk);
            for (LONG k = 0; k < outHeight; ++k) {
                for (LONG i = 0; i < outWidth / 2; ++i) {
                    // U sits at byte 1 of each 4-byte pair and V at byte 3.
                    ASSERT_EQ(yuy2[static_cast<std::size_t>(k * dstStep + 4 * i + (ch == 1 ? 1 : 3))],
                              chroma[static_cast<std::size_t>(k * (outWidth / 2) + i)])
                        << "chroma " << ch << " line " << k << " pair " << i;
                }
            }
        }
        for (LONG k = 0; k < outHeight; ++k) {
            for (LONG x = 0; x < outWidth; ++x) {
                // Luma occupies the even bytes of each line.
                ASSERT_EQ(yuy2[static_cast<std::size_t>(k * dstStep + 2 * x)],
                          luma[static_cast<std::size_t>(k * outWidth + x)])
                    << "luma line " << k << " x " << x;
            }
        }
    }
}

// The one-to-one-column path gives the bytes of the general two-axis body.
TEST(ResizePlaneLinear, VerticalPathEqualsTheGeneralBody) {
    std::mt19937 random(4);
    // Heights of 1 and 2 cover the degenerate line mappings on both sides.
    for (LONG regionHeight : {1, 2, 3, 240}) {
        for (LONG dstHeight : {1, 2, 5, 480}) {
            TestImage src(45, regionHeight, 48);
            src.Fill(random);
            std::vector<UCHAR> fast(static_cast<std::size_t>(45 * dstHeight), kCanary);
            std::vector<UCHAR> general(fast.size(), kCanary);
            // Keeping the width at factor 1 with a height capped by the given size takes the
            // one-to-one-column path.
            ASSERT_EQ(ResizePlaneLinear(src.first(), {45, regionHeight}, 48, {0, 0, 45, regionHeight},
                                        fast.data(), 45, {45, dstHeight}, 1.0, 1e9, 2),
                      MediaOk);
            // A single channel describes the whole 45-byte row, so ResizeSeparable runs the
            // general body over the same region and step.
            kv::processing::ResizeGeometry geometry{
                .region = src.first(),
                .srcStep = 48,
                .dst = general.data(),
                .dstStep = 45,
                .regionHeight = regionHeight,
                .dstHeight = dstHeight,
                .channels = {{0, 1, 0, 1, 45, 45}},
                .channelCount = 1,
            };
            kv::processing::ResizeSeparable(geometry, MediaInterLinear);
            EXPECT_EQ(fast, general) << regionHeight << " -> " << dstHeight;
        }
    }
}

}  // namespace
