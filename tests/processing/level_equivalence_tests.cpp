// Every processor level gives the bytes of the portable implementation: each case runs once on the
// portable table and once per level the machine has (as the compiler's feature detection sees it,
// not as QueryProcessorLevel says), on identical inputs, and compares every byte of the destination
// buffers including the guard bytes around them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ProcessorLevel.h"
#include "tests/processing/machine_level.h"
#include "tests/processing/test_images.h"

namespace {

using kv::processing::test::TestImage;

// What one run of a case yields: the status the primitive returned, and the bytes of each
// destination image appended in a fixed order. Two outcomes match only when the status and every
// byte agree, so a level that writes one byte too many or returns a different code fails.
struct Outcome {
    LONG status;
    std::vector<UCHAR> bytes;
};

class LevelEquivalence : public ::testing::Test {
  protected:
    // Each test selects levels down to 0, so without this restore the next test would start at
    // whatever level the loop left installed.
    void TearDown() override { SelectProcessorLevel(QueryProcessorLevel()); }

    // Runs `run` once on the portable table as the reference, then once per level from 0 up to
    // MachineLevel(), comparing the status, the length and each byte. `run` must build its inputs
    // afresh on every call, because the in-place primitives overwrite their image and a second
    // call would otherwise start from the first call's result.
    template <class Run>
    static void ExpectSameAtEveryLevel(const std::string& what, Run&& run) {
        kv::processing::InstallKernels(kv::processing::PortableKernels());
        const Outcome reference = run();
        for (LONG level = 0; level <= kv::processing::test::MachineLevel(); ++level) {
            SelectProcessorLevel(level);
            // Checks that the selection took effect; without it, a level that failed to install
            // would go on testing the previously selected table under the wrong name.
            ASSERT_EQ(CurrentProcessorLevel(), level) << what;
            const Outcome got = run();
            ASSERT_EQ(got.status, reference.status) << what << " level " << level;
            ASSERT_EQ(got.bytes.size(), reference.bytes.size());
            // The bytes are compared one at a time rather than as whole vectors, so that a failure
            // names the level and the first byte index that differs.
            for (std::size_t i = 0; i < got.bytes.size(); ++i) {
                ASSERT_EQ(got.bytes[i], reference.bytes[i]) << what << " level " << level << " byte " << i;
            }
        }
    }

    // Frames of one scene: a random picture with noise whose strength changes from pixel to pixel,
    // so that still, slow and fast pixels all occur.
    static std::vector<TestImage> Scene(std::size_t rowBytes, LONG height, LONG step, int frames,
                                        std::uint32_t seed) {
        // A single generator drives both the base picture and the noise, so the same seed always
        // gives the same scene.
        std::mt19937 random(seed);
        TestImage base(rowBytes, height, step);
        base.Fill(random);
        std::vector<TestImage> scene;
        // A uniform pick from eight reaches: the two zeros leave about a quarter of the bytes
        // still, 1 to 12 give slow change, and 40 and 255 give fast change. The noise is uniform
        // in [-r, r]; for r = 3 it is random() % 7 - 3, which lies in -3..3.
        const int reach[] = {0, 0, 1, 3, 6, 12, 40, 255};
        for (int f = 0; f < frames; ++f) {
            // Each frame starts from `base`, not from the previous frame, so the noise never
            // accumulates and a frame differs from the base by at most its reach.
            TestImage frame = base;
            for (LONG k = 0; k < height; ++k) {
                for (std::size_t x = 0; x < rowBytes; ++x) {
                    const int r = reach[random() % 8];
                    const int noise = r == 0 ? 0 : static_cast<int>(random() % (2 * r + 1)) - r;
                    const int value = frame.row(k)[x] + noise;
                    // Saturates to a byte, so 250 + 12 gives 255 and 4 - 6 gives 0.
                    frame.row(k)[x] = static_cast<UCHAR>(value < 0 ? 0 : (value > 255 ? 255 : value));
                }
            }
            scene.push_back(frame);
        }
        return scene;
    }

    static void Append(std::vector<UCHAR>& out, const TestImage& image) {
        out.insert(out.end(), image.bytes().begin(), image.bytes().end());
    }
};

TEST_F(LevelEquivalence, SplitYuy2ToPlanes) {
    // Odd widths and widths just below, at and above 16, 32, 64 and 128 mean a level that works in
    // blocks of those sizes must also get the leftover pixels right.
    for (LONG width :
         {2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 66, 127, 128, 129, 130, 720, 721}) {
        for (LONG height : {1, 3}) {
            // `extra` pads each row beyond its data, and a negative `sign` makes every step
            // negative, giving a bottom-up layout.
            for (LONG extra : {0, 5, 64}) {
                for (LONG sign : {1, -1}) {
                    const std::string what = "split " + std::to_string(width) + "x" + std::to_string(height) +
                                             "+" + std::to_string(extra) + (sign < 0 ? " bottom-up" : "");
                    ExpectSameAtEveryLevel(what, [&] {
                        // Seeded inside the lambda so that every level splits the same source
                        // bytes.
                        std::mt19937 random(static_cast<std::uint32_t>(width * 31 + height));
                        const LONG srcRow = 2 * width;
                        TestImage src(static_cast<std::size_t>(srcRow), height, sign * (srcRow + extra));
                        src.Fill(random);
                        // Truncates, so a 721-wide source gives 360 chroma samples and a 720-byte
                        // Y row.
                        const LONG half = width / 2;
                        TestImage y(static_cast<std::size_t>(2 * half), height, sign * (2 * half + extra));
                        TestImage u(static_cast<std::size_t>(half), height, sign * (half + extra));
                        TestImage v(static_cast<std::size_t>(half), height, sign * (half + extra));
                        // Destinations start at 0xEE, so a byte the split should not touch still
                        // reads 0xEE; a level that writes past a plane's row shows up as a
                        // difference.
                        y.Fill(0xEE);
                        u.Fill(0xEE);
                        v.Fill(0xEE);
                        UCHAR* planes[3] = {y.first(), u.first(), v.first()};
                        const LONG steps[3] = {y.step(), u.step(), v.step()};
                        Outcome out{
                            SplitYuy2ToPlanes(src.first(), src.step(), planes, steps, {width, height}), {}};
                        Append(out.bytes, y);
                        Append(out.bytes, u);
                        Append(out.bytes, v);
                        return out;
                    });
                }
            }
        }
    }
}

TEST_F(LevelEquivalence, ResizeLinear) {
    struct Heights {
        LONG region;
        LONG dst;
    };
    // Pairs of source-region height and destination height: upscales, downscales, a single output
    // line (5->1), and 240->480, a field resized to a full frame.
    const Heights heights[] = {{1, 4}, {2, 3}, {3, 9}, {7, 5}, {5, 1}, {240, 480}};
    for (LONG width : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 720}) {
        for (const auto& h : heights) {
            for (bool yuy2 : {false, true}) {
                // YUY2 carries two pixels per four bytes, so odd widths are skipped.
                if (yuy2 && width % 2 != 0) {
                    continue;
                }
                const std::string what = std::string(yuy2 ? "yuy2 " : "plane ") + std::to_string(width) +
                                         " " + std::to_string(h.region) + "->" + std::to_string(h.dst);
                ExpectSameAtEveryLevel(what, [&] {
                    std::mt19937 random(static_cast<std::uint32_t>(width + 1000 * h.region));
                    const std::size_t rowBytes = static_cast<std::size_t>(width) * (yuy2 ? 2 : 1);
                    // The source step is 7 bytes beyond the row and the destination step 3 more,
                    // so the two strides differ and neither equals the row length.
                    const LONG step = static_cast<LONG>(rowBytes) + 7;
                    TestImage src(rowBytes, h.region + 2, step);
                    src.Fill(random);
                    TestImage dst(rowBytes, h.dst, step + 3);
                    dst.Fill(0xEE);
                    // The region leaves out the first and last source line.
                    const MediaRect roi{0, 1, width, h.region};
                    // The vertical factor is dst / region; for example 3->9 gives 3.0 and 7->5
                    // gives about 0.714. The horizontal factor stays 1.0 because the widths match.
                    const double fy = static_cast<double>(h.dst) / h.region;
                    // Both resizers take the same arguments, so a single pointer selects the plane
                    // or YUY2 variant.
                    auto resize = yuy2 ? &ResizeYuy2Linear : &ResizePlaneLinear;
                    Outcome out{resize(src.first(), {width, h.region + 2}, step, roi, dst.first(), dst.step(),
                                       {width, h.dst}, 1.0, fy, MediaInterLinear),
                                {}};
                    Append(out.bytes, dst);
                    return out;
                });
            }
        }
    }
}

TEST_F(LevelEquivalence, DeinterlaceMedianThreshold) {
    for (LONG width : {1, 2, 15, 16, 17, 31, 32, 33, 34, 64, 65, 100}) {
        for (LONG height : {1, 2, 3, 5, 8}) {
            // Built once per size, outside the lambda; the primitive reads the frames only through
            // const pointers, so every level sees identical sources.
            const auto scene = Scene(static_cast<std::size_t>(width), height, width + 3, 4,
                                     static_cast<std::uint32_t>(width * 7 + height));
            // Thresholds include -1 and 300, values outside a byte's range, along with the ends 0
            // and 255.
            for (LONG threshold : {-1, 0, 1, 12, 255, 300}) {
                // The three bits of `flags` give all eight combinations of the three booleans.
                for (int flags = 0; flags < 8; ++flags) {
                    const BOOLEAN topField = (flags & 1) != 0;
                    const BOOLEAN copyField = (flags & 2) != 0;
                    const BOOLEAN extraClamp = (flags & 4) != 0;
                    const std::string what = "median " + std::to_string(width) + "x" +
                                             std::to_string(height) + " T" + std::to_string(threshold) +
                                             " flags " + std::to_string(flags);
                    ExpectSameAtEveryLevel(what, [&] {
                        // A negative step makes the destination bottom-up, while the sources stay
                        // top-down with step width + 3.
                        TestImage dst(static_cast<std::size_t>(width), height, -(width + 5));
                        dst.Fill(0xEE);
                        const UCHAR* src[4] = {scene[0].first(), scene[1].first(), scene[2].first(),
                                               scene[3].first()};
                        Outcome out{DeinterlaceMedianThreshold(src, width + 3, dst.first(), dst.step(),
                                                               {width, height}, threshold, 1, topField,
                                                               copyField, extraClamp),
                                    {}};
                        Append(out.bytes, dst);
                        return out;
                    });
                }
            }
        }
    }
}

TEST_F(LevelEquivalence, DeinterlaceBlend) {
    struct Parameters {
        LONG t0, t1;
        double w0, w1;
    };
    // The thresholds and weights span several ramp shapes: the pipeline's own setting, a hard
    // step, values that pick one input throughout, a constant weight, an intercept, and a slope
    // above one.
    const Parameters parameters[] = {
        {5, 9, 0.7, 0.3},      // the pipeline's
        {8, 8, 0.0, 1.0},      // step
        {0, 0, 0.0, 1.0},      // always the edge value
        {5, 9, 0.5, 0.5},      // constant weight 128
        {5, 9, 0.9, 1.5},      // positive intercept
        {1, 2, 0.0, 3.0},      // slope above one
        {300, 400, 0.0, 1.0},  // always the median
    };
    // The states are created once for a 720x480 size and reused for every smaller picture below;
    // they are freed only after all the loops have run.
    std::vector<BlendDeinterlacerState*> states;
    for (const auto& p : parameters) {
        BlendDeinterlacerState* state = nullptr;
        ASSERT_EQ(CreateBlendDeinterlacer({720, 480}, p.t0, p.t1, p.w0, p.w1, &state), MediaOk);
        // Every parameter set here is required to give an exact ramp.
        ASSERT_TRUE(state->rampExact);
        states.push_back(state);
    }
    for (LONG width : {3, 4, 5, 16, 17, 18, 19, 31, 32, 33, 34, 35, 48, 49, 50, 65, 66, 100}) {
        for (LONG height : {3, 4, 5, 8}) {
            const auto scene = Scene(static_cast<std::size_t>(width), height, width + 1, 3,
                                     static_cast<std::uint32_t>(width * 13 + height));
            for (std::size_t s = 0; s < states.size(); ++s) {
                for (int flags = 0; flags < 4; ++flags) {
                    const BOOLEAN topField = (flags & 1) != 0;
                    const BOOLEAN copyField = (flags & 2) != 0;
                    const std::string what = "blend " + std::to_string(width) + "x" + std::to_string(height) +
                                             " state " + std::to_string(s) + " flags " +
                                             std::to_string(flags);
                    ExpectSameAtEveryLevel(what, [&] {
                        TestImage dst(static_cast<std::size_t>(width), height, width + 9);
                        dst.Fill(0xEE);
                        const UCHAR* src[3] = {scene[0].first(), scene[1].first(), scene[2].first()};
                        Outcome out{DeinterlaceBlend(src, width + 1, dst.first(), dst.step(), {width, height},
                                                     1, topField, copyField, states[s]),
                                    {}};
                        Append(out.bytes, dst);
                        return out;
                    });
                }
            }
        }
    }
    for (auto* state : states) {
        FreeBlendDeinterlacer(state);
    }
}

TEST_F(LevelEquivalence, Mirror16InPlace) {
    for (LONG width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65, 360}) {
        for (LONG height : {1, 2, 3, 4, 5}) {
            // Axes 0, 1 and 2 are each run against both layouts, top-down and bottom-up.
            for (LONG axis : {0, 1, 2}) {
                for (LONG sign : {1, -1}) {
                    const std::string what = "mirror " + std::to_string(width) + "x" +
                                             std::to_string(height) + " axis " + std::to_string(axis) +
                                             (sign < 0 ? " bottom-up" : "");
                    ExpectSameAtEveryLevel(what, [&] {
                        std::mt19937 random(static_cast<std::uint32_t>(width * 5 + height));
                        // Rows hold 2 * width bytes, one 16-bit unit per pixel, plus 6 bytes of
                        // padding in the step.
                        TestImage image(2 * static_cast<std::size_t>(width), height, sign * (2 * width + 6));
                        image.Fill(random);
                        Outcome out{Mirror16InPlace(image.first(), image.step(), {width, height}, axis), {}};
                        Append(out.bytes, image);
                        return out;
                    });
                }
            }
        }
    }
}

TEST_F(LevelEquivalence, ReorderChannels4InPlace) {
    // The orders need not be permutations: {0,0,0,0} and {1,1,3,2} copy one channel into several
    // places, and {0,1,2,3} leaves the pixels unchanged.
    const LONG orders[][4] = {{0, 3, 2, 1}, {3, 2, 1, 0}, {0, 0, 0, 0},
                              {1, 1, 3, 2}, {2, 3, 0, 1}, {0, 1, 2, 3}};
    for (LONG width : {1, 3, 4, 5, 7, 8, 9, 16, 17, 33, 360}) {
        for (LONG height : {1, 2, 3}) {
            for (const auto& order : orders) {
                const std::string what = "reorder " + std::to_string(width) + "x" + std::to_string(height) +
                                         " " + std::to_string(order[0]) + std::to_string(order[1]) +
                                         std::to_string(order[2]) + std::to_string(order[3]);
                ExpectSameAtEveryLevel(what, [&] {
                    std::mt19937 random(static_cast<std::uint32_t>(width * 3 + height));
                    // Four bytes per pixel with 12 bytes of row padding; the image is rebuilt from
                    // the same seed on each run, because the reorder rewrites it in place.
                    TestImage image(4 * static_cast<std::size_t>(width), height, 4 * width + 12);
                    image.Fill(random);
                    Outcome out{ReorderChannels4InPlace(image.first(), image.step(), {width, height}, order),
                                {}};
                    Append(out.bytes, image);
                    return out;
                });
            }
        }
    }
}

}  // namespace
