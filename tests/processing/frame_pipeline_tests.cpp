// The frame pipeline over buffers shaped as the emulated device sends them: every requested format
// of the capture pins against the rule its output must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/ProcessorLevel.h"
#include "pipeline_frames.h"
#include "platform/ks/KsFormats.h"

namespace kv::processing::test {
namespace {

using Picture = std::vector<UCHAR>;
using Quad = std::array<UCHAR, 4>;

// The bytes of a `lines` pattern line: Y Y from line and parity, U from the frame, V from parity.
Quad LinesQuad(unsigned k, unsigned parity, std::uint64_t frame) {
    UCHAR line[8];
    RenderLine(emu::TestPattern::Lines, 2, k, parity, frame, line);
    return {line[0], line[1], line[2], line[3]};
}

constexpr Quad kBlank{0x00, 0x80, 0x00, 0x80};

// Which bytes of a line to compare: all, or only U (the frame counter of the lines pattern).
enum class Bytes { All, U };

::testing::AssertionResult LineIs(const Picture& out, const VIDEO_PIN_GEOMETRY& g, ULONG line, Quad expected,
                                  Bytes bytes = Bytes::All) {
    const UCHAR* p = out.data() + line * g.nOutputStride * 2;
    for (ULONG i = 0; i < g.nOutputWidth * 2; ++i) {
        if (bytes == Bytes::U && i % 4 != 1) {
            continue;
        }
        if (p[i] != expected[i % 4]) {
            return ::testing::AssertionFailure() << "line " << line << " byte " << i << " is " << int{p[i]}
                                                 << ", expected " << int{expected[i % 4]};
        }
    }
    return ::testing::AssertionSuccess();
}

bool AllBlank(const Picture& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != kBlank[i % 4]) {
            return false;
        }
    }
    return true;
}

// One capture: the buffers the device sends in order, each run through the pipeline.
struct Capture {
    std::vector<Picture> outputs;
    VIDEO_PIN_GEOMETRY geometry;
};

struct Case {
    std::string name;
    ULONG width;
    ULONG height;
    LONGLONG interval;
    ULONG standard;
    ULONG deinterlace = 1;
    ULONG headerParity = 1;      // frame buffers: parity bit of the buffer's last field
    int frames = 6;              // buffers sent
    std::uint64_t stepAt = ~0u;  // frame buffers from this one on carry frame counter 120, before 10
    // Checks output i of the capture.
    std::function<void(const Capture&, size_t i)> rule;
};

std::uint64_t FrameCounter(const Case& c, size_t i) {
    if (c.stepAt == ~0u) {
        return i;
    }
    return i < c.stepAt ? 10 : 120;
}

// Fields arrive with alternating parity, two per frame; output i follows field i.
void FieldPairWeave(const Capture& run, size_t i) {
    if (i < 3) {
        EXPECT_TRUE(AllBlank(run.outputs[i])) << "output " << i << " before two fields of each parity";
        return;
    }
    for (ULONG line = 0; line < run.geometry.nOutputHeight; ++line) {
        const unsigned p = line % 2;
        // The newest field of parity p at or before field i.
        const size_t newest = (i % 2 == p) ? i : i - 1;
        ASSERT_TRUE(LineIs(run.outputs[i], run.geometry, line, LinesQuad(line / 2, p, newest / 2)))
            << "output " << i;
    }
}

void FieldPairDownscale(const Capture& run, size_t i) {
    if (i < 3) {
        EXPECT_TRUE(AllBlank(run.outputs[i]));
        return;
    }
    const unsigned p = i % 2;
    for (ULONG k = 0; k < run.geometry.nOutputHeight; ++k) {
        const Quad a = LinesQuad(2 * k, p, i / 2);
        const Quad b = LinesQuad(2 * k + 1, p, i / 2);
        Quad avg;
        for (int j = 0; j < 4; ++j) {
            avg[j] = static_cast<UCHAR>((a[j] >> 1) + (b[j] >> 1));
        }
        ASSERT_TRUE(LineIs(run.outputs[i], run.geometry, k, avg)) << "output " << i;
    }
}

// Both fields per buffer woven: the field of the header's parity bit decides which is on top.
// With a deinterlacer, output i shows buffer i - delay once `from` outputs have passed (the black
// first frame and the history filling).
std::function<void(const Capture&, size_t)> FrameWeave(ULONG headerParity, bool blank625 = false,
                                                       size_t delay = 0, size_t from = 1,
                                                       Bytes bytes = Bytes::All,
                                                       std::function<std::uint64_t(size_t)> counter = {}) {
    return [=](const Capture& run, size_t i) {
        if (i == 0) {
            EXPECT_TRUE(delay != 0 || AllBlank(run.outputs[0])) << "the first frame is black";
        }
        if (i < from) {
            return;
        }
        const size_t source = i - delay;
        const std::uint64_t frame = counter ? counter(source) : source;
        const ULONG h = run.geometry.nOutputHeight;
        for (ULONG line = 0; line < h; ++line) {
            // Even lines from the first field when the bit says the buffer ended on the second.
            const unsigned p = headerParity == 1 ? line % 2 : 1 - line % 2;
            const bool blank = (blank625 && line == 0) || (h == 576 && line == 575);
            ASSERT_TRUE(LineIs(run.outputs[i], run.geometry, line,
                               blank ? kBlank : LinesQuad(line / 2, p, frame), bytes))
                << "output " << i;
        }
    };
}

// One field's lines of a two-field buffer.
std::function<void(const Capture&, size_t)> FirstField(bool blank625) {
    return [=](const Capture& run, size_t i) {
        if (i == 0) {
            EXPECT_TRUE(AllBlank(run.outputs[0])) << "the first frame is black";
            return;
        }
        for (ULONG line = 0; line < run.geometry.nOutputHeight; ++line) {
            const Quad q = blank625 && line == 0 ? kBlank : LinesQuad(line, 0, i);
            ASSERT_TRUE(LineIs(run.outputs[i], run.geometry, line, q)) << "output " << i;
        }
    };
}

class FramePipelineTest : public ::testing::TestWithParam<Case> {
  protected:
    Capture RunCase(const Case& c) {
        m_device->AnalogVideoDecoderStandardProperty = c.standard;
        m_device->CustomAnalogVideoDeinterlaceTypeProperty[0] = c.deinterlace;
        PinPipeline pin(m_device.get(), c.width, c.height, c.interval);
        EXPECT_EQ(pin.status(), STATUS_SUCCESS);
        Capture run{{}, pin.geometry()};
        for (int i = 0; i < c.frames; ++i) {
            const auto n = static_cast<size_t>(i);
            UCHAR* buffer =
                pin.bothFieldsPerBuffer()
                    ? MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, c.headerParity,
                                       FrameCounter(c, n))
                    : MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, false, n % 2, n % 2, n / 2);
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            run.outputs.push_back(pin.Run(buffer, &status));
            EXPECT_EQ(status, STATUS_SUCCESS);
        }
        return run;
    }
    std::unique_ptr<CDevice> m_device = std::make_unique<CDevice>();
};

TEST_P(FramePipelineTest, OutputFollowsTheFormatsRule) {
    const Case& c = GetParam();
    {
        const Capture run = RunCase(c);
        for (size_t i = 0; i < run.outputs.size(); ++i) {
            c.rule(run, i);
        }
    }
    EXPECT_EQ(pool::OutstandingBlocks(kBounceTag), 0u) << "bounce buffers left after the pin closed";
    EXPECT_EQ(pool::OutstandingBlocks(DRIVER_POOL_TAG), 0u)
        << "deinterlacer buffers left after the pin closed";
}

constexpr ULONG NTSC = KS_AnalogVideo_NTSC_M;
constexpr ULONG PAL = KS_AnalogVideo_PAL_B;

INSTANTIATE_TEST_SUITE_P(
    Formats, FramePipelineTest,
    ::testing::Values(
        Case{"FieldPair720x480At59_94", 720, 480, 166833, NTSC, 1, 1, 8, ~0u, FieldPairWeave},
        Case{"FrameWeave720x480At29_97", 720, 480, 333667, NTSC, 1, 1, 4, ~0u, FrameWeave(1)},
        Case{"FrameWeaveSecondFieldOnTop", 720, 480, 333667, NTSC, 1, 0, 4, ~0u, FrameWeave(0)},
        Case{"FirstField720x240At29_97", 720, 240, 333667, NTSC, 1, 1, 3, ~0u, FirstField(false)},
        Case{"FirstField352x288At25Pal", 352, 288, 400000, PAL, 1, 1, 3, ~0u, FirstField(true)},
        Case{"Downscale160x120At59_94", 160, 120, 166833, NTSC, 1, 1, 6, ~0u, FieldPairDownscale},
        Case{"Weave704x576At25Pal", 704, 576, 400000, PAL, 1, 1, 3, ~0u, FrameWeave(1, true)},
        // A still picture that changes once: the median mode shows each picture unchanged two
        // frames late; the blend mode shows it one frame late (its frame counter; the pattern's
        // field-alternating chroma and wrapping luma are smoothed as combing).
        Case{"MedianDeinterlaceTwoFramesLate", 720, 480, 333667, NTSC, 2, 1, 9, 5,
             FrameWeave(1, false, 2, 4, Bytes::All,
                        [](size_t i) -> std::uint64_t { return i < 5 ? 10 : 120; })},
        Case{"BlendDeinterlaceOneFrameLate", 720, 480, 333667, NTSC, 3, 1, 8, 5,
             FrameWeave(1, false, 1, 2, Bytes::U,
                        [](size_t i) -> std::uint64_t { return i < 5 ? 10 : 120; })}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// A fixture for single properties of the pipeline.
class PipelineBehaviour : public ::testing::Test {
  protected:
    std::unique_ptr<CDevice> m_device = std::make_unique<CDevice>();
    void SetUp() override {
        m_device->AnalogVideoDecoderStandardProperty = NTSC;
        m_device->CustomAnalogVideoDeinterlaceTypeProperty[0] = 1;
    }
    void TearDown() override { EXPECT_EQ(pool::OutstandingBlocks(kBounceTag), 0u); }
};

// The mirror turns Y0 U Y1 V Y2 U' Y3 V' into Y3 U' Y2 V' Y1 U Y0 V and flips lines.
TEST_F(PipelineBehaviour, MirrorKeepsYuy2Order) {
    struct Axes {
        ULONG horizontal;
        ULONG vertical;
    };
    for (const Axes axes : {Axes{1, 0}, Axes{0, 1}, Axes{1, 1}}) {
        m_device->CustomAnalogVideoHorizontalMirrorProperty[0] = axes.horizontal;
        m_device->CustomAnalogVideoVerticalMirrorProperty[0] = axes.vertical;
        PinPipeline pin(m_device.get(), 720, 480, 333667);
        const auto& g = pin.geometry();
        pin.Run(MakeBounceBuffer(g, emu::TestPattern::ColorBars, true, 0, 1, 0));
        const Picture out = pin.Run(MakeBounceBuffer(g, emu::TestPattern::ColorBars, true, 0, 1, 1));
        std::vector<UCHAR> source(g.nOutputWidth * 2);
        for (ULONG line = 0; line < g.nOutputHeight; ++line) {
            const ULONG from = axes.vertical != 0 ? g.nOutputHeight - 1 - line : line;
            RenderLine(emu::TestPattern::ColorBars, 720, from / 2, from % 2, 1, source.data());
            const UCHAR* o = out.data() + line * g.nOutputWidth * 2;
            for (ULONG group = 0; group < g.nOutputWidth / 2; ++group) {
                const ULONG s = axes.horizontal != 0 ? g.nOutputWidth / 2 - 1 - group : group;
                const UCHAR* in = source.data() + 4 * s;
                const Quad expected = axes.horizontal != 0 ? Quad{in[2], in[1], in[0], in[3]}
                                                           : Quad{in[0], in[1], in[2], in[3]};
                ASSERT_EQ((Quad{o[4 * group], o[4 * group + 1], o[4 * group + 2], o[4 * group + 3]}),
                          expected)
                    << "line " << line << " group " << group << " axes " << axes.horizontal << axes.vertical;
            }
        }
    }
}

// The small downscaler's averagers do nothing when the line length has bit 3 set (180 wide).
TEST_F(PipelineBehaviour, DownscalerLeavesA180WidePictureAlone) {
    PinPipeline pin(m_device.get(), 180, 120, 166833);
    Picture out;
    for (unsigned i = 0; i < 4; ++i) {
        out = pin.Run(MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, false, i % 2, i % 2, i / 2));
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](UCHAR b) { return b == 0xEE; }));
}

// Without channel 0's deinterlacer buffers (or with buffers of another size) the picture stays as
// the field processing made it; a new run of the pin starts the history again.
TEST_F(PipelineBehaviour, DeinterlaceNeedsChannelZerosBuffers) {
    m_device->CustomAnalogVideoDeinterlaceTypeProperty[0] = 2;
    PinPipeline pin(m_device.get(), 720, 480, 333667, false);
    ASSERT_EQ(CreateChannelDeinterlacer(m_device.get(), 3, 720, 480, 16), STATUS_SUCCESS);
    const auto check = FrameWeave(1);
    Capture run{{}, pin.geometry()};
    for (unsigned i = 0; i < 4; ++i) {
        run.outputs.push_back(
            pin.Run(MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, 1, i)));
        check(run, i);
    }
    FreeChannelDeinterlacer(m_device.get(), 3);

    // Buffers for 640x480 do not fit a 720x480 picture either.
    ASSERT_EQ(CreateChannelDeinterlacer(m_device.get(), 0, 640, 480, 16), STATUS_SUCCESS);
    run.outputs.push_back(pin.Run(MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, 1, 4)));
    check(run, 4);

    // Fitting buffers: after the history is reset, the first picture fills every slot, so the
    // median mode shows it at once.
    ASSERT_EQ(CreateChannelDeinterlacer(m_device.get(), 0, 720, 480, 16), STATUS_SUCCESS);
    for (unsigned i = 5; i < 8; ++i) {
        run.outputs.push_back(
            pin.Run(MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, 1, 7)));
    }
    InvalidateDeinterlaceHistory(m_device.get(), 0);
    run.outputs.push_back(pin.Run(MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, 1, 8)));
    check(run, 8);
}

// Field interpolation gives, at every processor level, what the linear plane resize of each
// plane's first field to the full height gives, woven back into YUY2.
TEST_F(PipelineBehaviour, FieldInterpolationIsThePlaneResizeOfTheFirstField) {
    m_device->CustomAnalogVideoDeinterlaceTypeProperty[0] = 0;
    const LONG best = QueryProcessorLevel();
    for (const LONG level : {LONG{0}, best}) {
        SelectProcessorLevel(level);
        PinPipeline pin(m_device.get(), 720, 480, 333667);
        const auto& g = pin.geometry();
        pin.Run(MakeBounceBuffer(g, emu::TestPattern::Lines, true, 0, 1, 0));
        const Picture out = pin.Run(MakeBounceBuffer(g, emu::TestPattern::Lines, true, 0, 1, 9));

        // The woven picture, split, each plane's even lines resized, rebuilt.
        const LONG w = 720, h = 480;
        Picture woven(static_cast<size_t>(2 * w * h));
        for (LONG line = 0; line < h; ++line) {
            RenderLine(emu::TestPattern::Lines, 720, static_cast<unsigned>(line / 2),
                       static_cast<unsigned>(line % 2), 9, woven.data() + 2 * w * line);
        }
        std::vector<UCHAR> planes[3] = {std::vector<UCHAR>(size_t(w * h)),
                                        std::vector<UCHAR>(size_t(w / 2 * h)),
                                        std::vector<UCHAR>(size_t(w / 2 * h))};
        std::vector<UCHAR> resized[3] = {planes[0], planes[1], planes[2]};
        UCHAR* const dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        const LONG steps[3] = {w, w / 2, w / 2};
        ASSERT_EQ(SplitYuy2ToPlanes(woven.data(), 2 * w, dst, steps, {w, h}), MediaOk);
        for (int c = 0; c < 3; ++c) {
            const MediaSize field{steps[c], h / 2};
            ASSERT_EQ(
                ResizePlaneLinear(planes[c].data(), field, 2 * steps[c], {0, 0, field.width, field.height},
                                  resized[c].data(), steps[c], {steps[c], h}, 1.0, 2.0, MediaInterLinear),
                MediaOk);
        }
        for (LONG line = 0; line < h; ++line) {
            for (LONG i = 0; i < w / 2; ++i) {
                const size_t o = static_cast<size_t>(2 * w * line + 4 * i);
                const Quad expected{
                    resized[0][size_t(w * line + 2 * i)], resized[1][size_t(w / 2 * line + i)],
                    resized[0][size_t(w * line + 2 * i + 1)], resized[2][size_t(w / 2 * line + i)]};
                ASSERT_EQ((Quad{out[o], out[o + 1], out[o + 2], out[o + 3]}), expected)
                    << "level " << level << " line " << line << " pair " << i;
            }
        }
    }
    SelectProcessorLevel(best);
}

// Buffers that cannot hold what the geometry says are refused without a write; native sizes that
// are neither a field nor a frame leave the client buffer as it was.
TEST_F(PipelineBehaviour, ShortBuffersAreRefused) {
    PinPipeline pin(m_device.get(), 720, 480, 333667);
    NTSTATUS status = STATUS_SUCCESS;
    VIDEO_PIPELINE pipeline;
    pipeline.Geometry = pin.geometry();
    std::vector<UCHAR> client(pin.geometry().nOutputFrameSize, 0xEE);
    struct Sizes {
        ULONG buffer;
        ULONG extent;
    };
    for (const Sizes s : {Sizes{pin.geometry().nBufferSize - 1, pin.geometry().nOutputFrameSize},
                          Sizes{16, pin.geometry().nOutputFrameSize},
                          Sizes{pin.geometry().nBufferSize, pin.geometry().nOutputFrameSize - 2}}) {
        VIDEO_FRAME_JOB job;
        job.pPipeline = &pipeline;
        job.pBuffer = MakeBounceBuffer(pin.geometry(), emu::TestPattern::Lines, true, 0, 1, 0);
        job.nBufferSize = s.buffer;
        job.pClientData = client.data();
        job.nFrameExtent = s.extent;
        status = ProcessVideoFrame(m_device.get(), &job);
        EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
    }
    EXPECT_TRUE(std::all_of(client.begin(), client.end(), [](UCHAR b) { return b == 0xEE; }));
    EXPECT_EQ(pipeline.pRetainedFrame, nullptr);

    PinPipeline odd(m_device.get(), 100, 100, 333667);
    const Picture out =
        odd.Run(MakeBounceBuffer(odd.geometry(), emu::TestPattern::Lines, false, 0, 0, 0), &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](UCHAR b) { return b == 0xEE; }));
}

struct GeometryCase {
    ULONG width;
    ULONG height;
    LONGLONG interval;
    ULONG standard;
    ULONG flexible;
    ULONG nativeWidth;
    ULONG nativeHeight;
    ULONG bufferSize;
};

TEST(CaptureGeometry, NativeLinesFollowSizeAndInterval) {
    const GeometryCase cases[] = {
        {720, 480, 166833, NTSC, 0, 720, 240, 720 * 240 * 2 + 32},
        {640, 480, 166667, NTSC, 0, 640, 240, 640 * 240 * 2 + 32},
        {720, 480, 333667, NTSC, 0, 720, 480, 720 * 480 * 2 + 32},
        {704, 576, 200000, PAL, 0, 704, 288, 704 * 288 * 2 + 32},
        {352, 240, 333333, NTSC, 0, 352, 480, 352 * 480 * 2 + 32},
        {352, 288, 400000, PAL, 0, 352, 576, 352 * 576 * 2 + 32},
        {176, 120, 333340, NTSC, 0, 176, 480, 176 * 480 * 2 + 32},
        {180, 144, 200000, PAL, 0, 180, 288, 180 * 288 * 2 + 32},
        {160, 144, 400000, PAL, 0, 160, 576, 160 * 576 * 2 + 32},
        {360, 240, 166833, NTSC, 0, 360, 240, 360 * 240 * 2 + 32},
        {320, 240, 333667, PAL, 1, 720, 576, PATCH_BOUNCE_BUFFER_SIZE},
        {320, 240, 333667, NTSC, 1, 720, 480, PATCH_BOUNCE_BUFFER_SIZE},
    };
    for (const GeometryCase& c : cases) {
        auto device = std::make_unique<CDevice>();
        device->AnalogVideoDecoderStandardProperty = c.standard;
        device->CustomAnalogVideoFlexibleResolutionPatchProperty = c.flexible;
        VIDEO_PIN_GEOMETRY g;
        ASSERT_EQ(ComputeNativeCaptureGeometry(device.get(), c.width, c.height, 16, c.interval, &g),
                  STATUS_SUCCESS);
        EXPECT_EQ(g.nNativeWidth, c.nativeWidth) << c.width << "x" << c.height << " at " << c.interval;
        EXPECT_EQ(g.nNativeHeight, c.nativeHeight) << c.width << "x" << c.height << " at " << c.interval;
        EXPECT_EQ(g.nBufferSize, c.bufferSize) << c.width << "x" << c.height;
        EXPECT_EQ(g.nOutputFrameSize, c.width * c.height * 2);
        // The capture window follows the pin just created.
        EXPECT_EQ(device->m_nVideoFormatWidth, c.nativeWidth);
        EXPECT_EQ(device->m_nVideoFormatHeight, c.nativeHeight);
    }
    auto device = std::make_unique<CDevice>();
    VIDEO_PIN_GEOMETRY g;
    EXPECT_EQ(ComputeNativeCaptureGeometry(device.get(), 0, 480, 16, 333667, &g), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(g.bScaled);
    EXPECT_EQ(ComputeNativeCaptureGeometry(device.get(), 65536, 65536, 32, 333667, &g),
              STATUS_INVALID_PARAMETER);
}

// A size the device sends no unit of (800 x 600): the standard's full 720-wide frame is captured,
// its bounce buffer exactly that frame, and the capture window follows it.
TEST(CaptureGeometry, ScaledPlanCapturesTheStandardsFullFrame) {
    struct ScaledCase {
        ULONG standard;
        ULONG nativeHeight;
    };
    for (const ScaledCase& c : {ScaledCase{NTSC, 480}, ScaledCase{PAL, 576}}) {
        SCOPED_TRACE(c.nativeHeight);
        auto device = std::make_unique<CDevice>();
        device->AnalogVideoDecoderStandardProperty = c.standard;
        VIDEO_PIN_GEOMETRY g;
        ASSERT_EQ(ComputeScaledCaptureGeometry(device.get(), 800, 600, 16, 333667, &g), STATUS_SUCCESS);
        EXPECT_TRUE(g.bScaled);
        EXPECT_EQ(g.nNativeWidth, 720u);
        EXPECT_EQ(g.nNativeHeight, c.nativeHeight);
        EXPECT_EQ(g.nNativeFrameSize, 720 * c.nativeHeight * 2);
        EXPECT_EQ(g.nBufferSize, 720 * c.nativeHeight * 2 + 32);
        EXPECT_EQ(g.nOutputWidth, 800u);
        EXPECT_EQ(g.nOutputHeight, 600u);
        EXPECT_EQ(g.nOutputFrameSize, 800u * 600u * 2u);
        EXPECT_EQ(device->m_nVideoFormatWidth, 720u);
        EXPECT_EQ(device->m_nVideoFormatHeight, c.nativeHeight);
    }
}

}  // namespace
}  // namespace kv::processing::test
