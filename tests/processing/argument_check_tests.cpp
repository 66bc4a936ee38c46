// Every argument check returns its status before any pixel is read or written: the pictures
// handed in here live on a page that may not be touched at all.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <functional>
#include <string>

#include "driver/processing/MediaPrimitives.h"

namespace {

// Each test gets a 4096-byte page mapped PROT_NONE, so any read or write through page_ faults the
// process; a case that returns its status at all shows the check ran before any pixel was touched.
// A real 16x16 blend state is created too, so the blend cases can get past the null-state check.
class ArgumentCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        page_ = static_cast<UCHAR*>(page);
        ASSERT_EQ(CreateBlendDeinterlacer({16, 16}, 5, 9, 0.7, 0.3, &state_), MediaOk);
    }
    void TearDown() override {
        munmap(page_, 4096);
        FreeBlendDeinterlacer(state_);
    }

    // One named call and the status it must return; the name labels the failure message.
    struct Case {
        std::string name;
        std::function<LONG()> call;
        LONG expected;
    };
    // Runs every case and reports each mismatch without stopping at the first one.
    static void Expect(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            EXPECT_EQ(c.call(), c.expected) << c.name;
        }
    }

    UCHAR* page_ = nullptr;
    BlendDeinterlacerState* state_ = nullptr;
};

TEST_F(ArgumentCheck, Split) {
    UCHAR* p = page_;
    UCHAR* planes[3] = {p, p, p};
    UCHAR* missing[3] = {p, nullptr, p};
    // The source step of 32 and the plane steps 16, 8, 8 are the same in every call; only the
    // argument a case names is wrong.
    const LONG steps[3] = {16, 8, 8};
    // A null source with an empty size still gives the pointer error, so pointers are checked
    // before the size. Width 1 is refused like width 0, since YUY2 packs pixels in pairs.
    Expect({
        {"null source",
         [&] {
             return SplitYuy2ToPlanes(nullptr, 32, planes, steps, {16, 4});
         },
         MediaNullPointerError},
        {"null plane list",
         [&] {
             return SplitYuy2ToPlanes(p, 32, nullptr, steps, {16, 4});
         },
         MediaNullPointerError},
        {"null plane",
         [&] {
             return SplitYuy2ToPlanes(p, 32, missing, steps, {16, 4});
         },
         MediaNullPointerError},
        {"null steps",
         [&] {
             return SplitYuy2ToPlanes(p, 32, planes, nullptr, {16, 4});
         },
         MediaNullPointerError},
        {"null before size",
         [&] {
             return SplitYuy2ToPlanes(nullptr, 32, planes, steps, {0, 0});
         },
         MediaNullPointerError},
        {"width 1",
         [&] {
             return SplitYuy2ToPlanes(p, 32, planes, steps, {1, 4});
         },
         MediaSizeError},
        {"width 0",
         [&] {
             return SplitYuy2ToPlanes(p, 32, planes, steps, {0, 4});
         },
         MediaSizeError},
        {"height 0",
         [&] {
             return SplitYuy2ToPlanes(p, 32, planes, steps, {16, 0});
         },
         MediaSizeError},
        {"height -1",
         [&] {
             return SplitYuy2ToPlanes(p, 32, planes, steps, {16, -1});
         },
         MediaSizeError},
    });
}

TEST_F(ArgumentCheck, ResizeCommonChecks) {
    using Resize = MediaStatus (*)(const UCHAR*, MediaSize, LONG, MediaRect, UCHAR*, LONG, MediaSize, double,
                                   double, LONG);
    UCHAR* p = page_;
    const double nan = std::nan("");
    // Both resize functions run the same table, so both must report their common checks in the
    // same order.
    for (Resize resize : {&ResizePlaneLinear, &ResizeYuy2Linear}) {
        // Binds the arguments and returns a closure, so nothing runs until Expect invokes it; both
        // steps are fixed at 64, and mode 2 is the mode that passes the mode check in these cases.
        auto call = [&](const UCHAR* src, MediaSize size, MediaRect roi, UCHAR* dst, MediaSize dstSize,
                        double fx, double fy, LONG mode) {
            return
                [=] { return static_cast<LONG>(resize(src, size, 64, roi, dst, 64, dstSize, fx, fy, mode)); };
        };
        // The region r covers the whole 16x8 source.
        const MediaSize s{16, 8};
        const MediaRect r{0, 0, 16, 8};
        // A region starting outside the source gives a warning rather than an error, and still
        // before any pixel is read. That warning outranks a bad factor and mode, and a bad factor
        // outranks a bad mode. The last two cases scale 16 by 0.03 and 8 by 0.06 to 0.48, which
        // rounds to an empty destination.
        Expect({
            {"null source", call(nullptr, s, r, p, s, 1, 1, 2), MediaNullPointerError},
            {"null destination", call(p, s, r, nullptr, s, 1, 1, 2), MediaNullPointerError},
            {"source width 0", call(p, {0, 8}, r, p, s, 1, 1, 2), MediaSizeError},
            {"source height -1", call(p, {16, -1}, r, p, s, 1, 1, 2), MediaSizeError},
            {"region width 0", call(p, s, {0, 0, 0, 8}, p, s, 1, 1, 2), MediaSizeError},
            {"region height -2", call(p, s, {0, 0, 16, -2}, p, s, 1, 1, 2), MediaSizeError},
            {"destination height 0", call(p, s, r, p, {16, 0}, 1, 1, 2), MediaSizeError},
            {"region right of image", call(p, s, {16, 0, 2, 2}, p, s, 1, 1, 2), MediaRoiOutsideWarning},
            {"region below image", call(p, s, {0, 8, 2, 2}, p, s, 1, 1, 2), MediaRoiOutsideWarning},
            {"region left of image", call(p, s, {-2, 0, 4, 4}, p, s, 1, 1, 2), MediaRoiOutsideWarning},
            {"region above image", call(p, s, {0, -1, 4, 4}, p, s, 1, 1, 2), MediaRoiOutsideWarning},
            {"outside before factor", call(p, s, {0, -1, 4, 4}, p, s, 0, 0, 99), MediaRoiOutsideWarning},
            {"x factor 0", call(p, s, r, p, s, 0, 1, 2), MediaResizeFactorError},
            {"y factor negative", call(p, s, r, p, s, 1, -0.5, 2), MediaResizeFactorError},
            {"factor NaN", call(p, s, r, p, s, nan, 1, 2), MediaResizeFactorError},
            {"factor before mode", call(p, s, r, p, s, 0, 1, 3), MediaResizeFactorError},
            {"mode 0", call(p, s, r, p, s, 1, 1, 0), MediaInterpolationError},
            {"mode 3", call(p, s, r, p, s, 1, 1, 3), MediaInterpolationError},
            {"mode 32", call(p, s, r, p, s, 1, 1, 32), MediaInterpolationError},
            {"width scales below half a pixel", call(p, s, r, p, s, 0.03, 1, 2), MediaEmptyDestinationError},
            {"height scales below half a pixel", call(p, s, r, p, s, 1, 0.06, 2), MediaEmptyDestinationError},
        });
    }
}

TEST_F(ArgumentCheck, ResizeYuy2PixelPairs) {
    UCHAR* p = page_;
    // Both factors are 1.0 and source and destination are the same untouchable page; only size,
    // region, destination size and mode vary.
    auto call = [&](MediaSize size, MediaRect roi, MediaSize dstSize, LONG mode) {
        return [=] {
            return static_cast<LONG>(ResizeYuy2Linear(p, size, 64, roi, p, 64, dstSize, 1.0, 1.0, mode));
        };
    };
    // YUY2 adds its own rules: the source width, the region x and the region width must be even,
    // and a destination 1 pixel wide is refused. Mode 16 is refused here as an interpolation
    // error.
    Expect({
        {"odd source width", call({15, 8}, {0, 0, 14, 8}, {16, 8}, 2), MediaSizeError},
        {"odd region x", call({16, 8}, {1, 0, 14, 8}, {16, 8}, 2), MediaSizeError},
        {"odd region width", call({16, 8}, {0, 0, 15, 8}, {16, 8}, 2), MediaSizeError},
        {"destination width 1", call({16, 8}, {0, 0, 16, 8}, {1, 8}, 2), MediaSizeError},
        {"Lanczos is plane only", call({16, 8}, {0, 0, 16, 8}, {16, 8}, 16), MediaInterpolationError},
    });
}

TEST_F(ArgumentCheck, Deinterlacers) {
    UCHAR* p = page_;
    // The median deinterlacer takes four frame pointers and the blend deinterlacer three; a null
    // entry in either list gives the same error as a null list.
    const UCHAR* four[4] = {p, p, p, p};
    const UCHAR* fourMissing[4] = {p, p, nullptr, p};
    const UCHAR* three[3] = {p, p, p};
    const UCHAR* threeMissing[3] = {nullptr, p, p};
    // The state from SetUp is valid, so the blend size cases reach the size check; pictures 2
    // columns wide or 2 rows high are refused.
    BlendDeinterlacerState* s = state_;
    Expect({
        {"median null list",
         [&] {
             return DeinterlaceMedianThreshold(nullptr, 16, p, 16, {16, 8}, 12, 1, 1, 1, 0);
         },
         MediaNullPointerError},
        {"median null frame",
         [&] {
             return DeinterlaceMedianThreshold(fourMissing, 16, p, 16, {16, 8}, 12, 1, 1, 1, 0);
         },
         MediaNullPointerError},
        {"median null destination",
         [&] {
             return DeinterlaceMedianThreshold(four, 16, nullptr, 16, {16, 8}, 12, 1, 1, 1, 0);
         },
         MediaNullPointerError},
        {"median width 0",
         [&] {
             return DeinterlaceMedianThreshold(four, 16, p, 16, {0, 8}, 12, 1, 1, 1, 0);
         },
         MediaSizeError},
        {"median height -1",
         [&] {
             return DeinterlaceMedianThreshold(four, 16, p, 16, {16, -1}, 12, 1, 1, 1, 0);
         },
         MediaSizeError},
        {"blend null list",
         [&] {
             return DeinterlaceBlend(nullptr, 16, p, 16, {16, 8}, 1, 1, 1, s);
         },
         MediaNullPointerError},
        {"blend null frame",
         [&] {
             return DeinterlaceBlend(threeMissing, 16, p, 16, {16, 8}, 1, 1, 1, s);
         },
         MediaNullPointerError},
        {"blend null destination",
         [&] {
             return DeinterlaceBlend(three, 16, nullptr, 16, {16, 8}, 1, 1, 1, s);
         },
         MediaNullPointerError},
        {"blend null state",
         [&] {
             return DeinterlaceBlend(three, 16, p, 16, {16, 8}, 1, 1, 1, nullptr);
         },
         MediaNullPointerError},
        {"blend width 2",
         [&] {
             return DeinterlaceBlend(three, 16, p, 16, {2, 8}, 1, 1, 1, s);
         },
         MediaSizeError},
        {"blend height 2",
         [&] {
             return DeinterlaceBlend(three, 16, p, 16, {16, 2}, 1, 1, 1, s);
         },
         MediaSizeError},
    });
}

TEST_F(ArgumentCheck, BlendState) {
    // out points into the untouchable page, so a failing create that wrote its output would fault.
    // Width or height 2 is refused here as in DeinterlaceBlend, and freeing null is reported
    // rather than ignored.
    auto* out = reinterpret_cast<BlendDeinterlacerState**>(page_);
    Expect({
        {"null out",
         [&] {
             return CreateBlendDeinterlacer({16, 16}, 5, 9, 0.7, 0.3, nullptr);
         },
         MediaNullPointerError},
        {"width 2",
         [&] {
             return CreateBlendDeinterlacer({2, 16}, 5, 9, 0.7, 0.3, out);
         },
         MediaSizeError},
        {"height 2",
         [&] {
             return CreateBlendDeinterlacer({16, 2}, 5, 9, 0.7, 0.3, out);
         },
         MediaSizeError},
        {"free null", [&] { return FreeBlendDeinterlacer(nullptr); }, MediaNullPointerError},
    });
}

TEST_F(ArgumentCheck, MirrorAndReorder) {
    UCHAR* p = page_;
    // The order table also lives on the untouchable page, so the image, step and size checks must
    // all fail before the order is read.
    const LONG* untouchableOrder = reinterpret_cast<const LONG*>(page_);
    // Axes 3 and -1 are refused, while 0, 1 and 2 reach the size check: the row and both-axes
    // cases need two rows, the column case two units. A negative step with an empty size gives the
    // step error, so the step is checked before the size.
    Expect({
        {"mirror null",
         [&] {
             return Mirror16InPlace(nullptr, 32, {16, 4}, 0);
         },
         MediaNullPointerError},
        {"mirror width 0",
         [&] {
             return Mirror16InPlace(p, 32, {0, 4}, 0);
         },
         MediaSizeError},
        {"mirror height -1",
         [&] {
             return Mirror16InPlace(p, 32, {16, -1}, 1);
         },
         MediaSizeError},
        {"mirror axis 3",
         [&] {
             return Mirror16InPlace(p, 32, {16, 4}, 3);
         },
         MediaMirrorAxisError},
        {"mirror axis -1",
         [&] {
             return Mirror16InPlace(p, 32, {16, 4}, -1);
         },
         MediaMirrorAxisError},
        {"rows need two rows",
         [&] {
             return Mirror16InPlace(p, 32, {16, 1}, 0);
         },
         MediaSizeError},
        {"both need two rows",
         [&] {
             return Mirror16InPlace(p, 32, {16, 1}, 2);
         },
         MediaSizeError},
        {"columns need two units",
         [&] {
             return Mirror16InPlace(p, 32, {1, 4}, 1);
         },
         MediaSizeError},
        {"reorder null image",
         [&] {
             return ReorderChannels4InPlace(nullptr, 64, {16, 4}, untouchableOrder);
         },
         MediaNullPointerError},
        {"reorder null order",
         [&] {
             return ReorderChannels4InPlace(p, 64, {16, 4}, nullptr);
         },
         MediaNullPointerError},
        {"reorder step 0",
         [&] {
             return ReorderChannels4InPlace(p, 0, {16, 4}, untouchableOrder);
         },
         MediaStepError},
        {"reorder step before size",
         [&] {
             return ReorderChannels4InPlace(p, -4, {0, 0}, untouchableOrder);
         },
         MediaStepError},
        {"reorder width 0",
         [&] {
             return ReorderChannels4InPlace(p, 64, {0, 4}, untouchableOrder);
         },
         MediaSizeError},
    });
    // The tables are readable but the pixels are not: an entry above 3 or below 0 must be refused
    // before any pixel is moved.
    const LONG high[4] = {0, 4, 2, 1};
    const LONG negative[4] = {-1, 3, 2, 1};
    EXPECT_EQ(ReorderChannels4InPlace(p, 64, {16, 4}, high), MediaChannelOrderError);
    EXPECT_EQ(ReorderChannels4InPlace(p, 64, {16, 4}, negative), MediaChannelOrderError);
}

}  // namespace
