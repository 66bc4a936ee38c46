// Random descriptors (sizes, steps, regions, factors, modes, flags, orders, thresholds) over
// buffers sized from those descriptors, through every media primitive. Where the rows of a call do
// not overlap, every processor level must give the status and bytes of the portable table.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ProcessorLevel.h"

namespace {

// A picture of `rows` rows of `rowBytes` bytes `step` apart; the block covers exactly what those
// rows span, whatever the sign or size of the step.
struct Picture {
    // The whole block: every row plus any padding and gap bytes between them, all of which are
    // compared.
    std::vector<UCHAR> bytes;
    // Offset of the row passed to the primitive; nonzero only for bottom-up pictures.
    std::size_t firstOffset = 0;
    LONG step = 0;

    Picture(FuzzedDataProvider& in, std::size_t rowBytes, LONG rows, LONG stepValue) : step(stepValue) {
        // Spans |step| times (rows - 1) plus one row, e.g. rowBytes 10, rows 3, step -12 gives 34
        // bytes; no rows gives a one-byte block.
        const std::size_t span =
            rows > 0
                ? static_cast<std::size_t>(std::labs(step)) * static_cast<std::size_t>(rows - 1) + rowBytes
                : 1;
        // A span of zero (a row of zero bytes and one row) still gets one byte, so data() points
        // into a real allocation.
        bytes.resize(span == 0 ? 1 : span);
        for (auto& b : bytes) {
            // Once the input is spent, the filler is the block size's low byte, so a replay still
            // gives the same bytes.
            b = in.remaining_bytes() > 0 ? in.ConsumeIntegral<UCHAR>() : static_cast<UCHAR>(bytes.size());
        }
        // Bottom-up rows start at the highest row, e.g. step -12 and 3 rows put the first row at
        // 24, then 12, then 0.
        firstOffset = step < 0 && rows > 0 ? static_cast<std::size_t>(-static_cast<std::ptrdiff_t>(step)) *
                                                 static_cast<std::size_t>(rows - 1)
                                           : 0;
    }
    UCHAR* first() { return bytes.data() + firstOffset; }
};

// Half the time a usable 1..70; otherwise zero and negative sizes are possible too, up to 140.
LONG Size(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(1, 70)
                            : in.ConsumeIntegralInRange<LONG>(-3, 140);
}

// A step of at least `rowBytes` (rows apart), sometimes bottom-up, sometimes overlapping rows.
LONG Step(FuzzedDataProvider& in, std::size_t rowBytes, bool mayBeNegative) {
    const auto base = static_cast<LONG>(rowBytes);
    // Picks 3 to 5 all take the padded forward step, so it is drawn in half the picks.
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return base;
        case 1:
            return mayBeNegative ? -base - in.ConsumeIntegralInRange<LONG>(0, 40) : base;
        case 2:
            // With base 0 this range is -8..0; with a positive base it also yields steps shorter
            // than a row.
            return in.ConsumeIntegralInRange<LONG>(-8, base);  // overlapping or non-positive
        default:
            return base + in.ConsumeIntegralInRange<LONG>(0, 40);
    }
}

// One row or less never overlaps; otherwise rows are disjoint when |step| is at least a row, e.g.
// step -5 with 8-byte rows and 2 rows is not apart.
bool Apart(LONG step, std::size_t rowBytes, LONG rows) {
    return rows <= 1 || static_cast<std::size_t>(std::labs(step)) >= rowBytes;
}

double Factor(FuzzedDataProvider& in) {
    // Zero, negative, NaN, infinite and tiny factors sit beside ordinary ones, each picked by
    // index.
    const double picks[] = {0.0,
                            -1.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            1e-9,
                            0.04,
                            0.25,
                            0.5,
                            1.0,
                            1.5,
                            2.0,
                            3.7};
    if (in.ConsumeBool()) {
        return picks[in.ConsumeIntegralInRange<std::size_t>(0, std::size(picks) - 1)];
    }
    // Otherwise any factor from 0 to 4.
    return in.ConsumeFloatingPointInRange<double>(0.0, 4.0);
}

std::size_t RowBytes(LONG width, std::size_t pixelBytes) {
    // Widths of zero or less give zero-byte rows, which Picture still backs with at least one
    // byte.
    return width > 0 ? static_cast<std::size_t>(width) * pixelBytes : 0;
}

// Runs `call` on the portable table and on every level, each time on fresh copies of the inputs,
// and stops the process when a level disagrees.
template <class Call>
void Compare(bool comparable, Call&& call) {
    // Installs the portable table before the reference call, so the status and bytes it gives are
    // the yardstick for every level.
    kv::processing::InstallKernels(kv::processing::PortableKernels());
    std::vector<UCHAR> reference;
    const LONG status = call(reference);
    // Overlapping layouts still run once on the portable table, under the sanitizer, with no
    // comparison.
    if (!comparable) {
        return;
    }
    // Every level from 0 up to and including the highest the processor reports.
    for (LONG level = 0; level <= QueryProcessorLevel(); ++level) {
        SelectProcessorLevel(level);
        std::vector<UCHAR> got;
        // Both the status and every byte of the appended blocks must match the portable run.
        if (call(got) != status || got != reference) {
            std::abort();
        }
    }
}

void Append(std::vector<UCHAR>& out, const Picture& p) {
    // Appends the whole block, so a write into padding or gaps also shows as a difference.
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
}

void FuzzSplit(FuzzedDataProvider& in) {
    const LONG width = Size(in);
    const LONG height = Size(in);
    // Two bytes per YUY2 pixel; the planes get width / 2 bytes per chroma row and twice that per
    // luma row, e.g. width 7 gives 14 source bytes, 6 Y and 3 U/V bytes.
    const std::size_t srcRow = RowBytes(width, 2);
    const std::size_t halfRow = RowBytes(width / 2, 1);
    const LONG srcStep = Step(in, srcRow, true);
    LONG steps[3] = {Step(in, 2 * halfRow, true), Step(in, halfRow, true), Step(in, halfRow, true)};
    const Picture src(in, srcRow, height, srcStep);
    const Picture y0(in, 2 * halfRow, height, steps[0]);
    const Picture u0(in, halfRow, height, steps[1]);
    const Picture v0(in, halfRow, height, steps[2]);
    // 0..2 nulls one plane, 3 the source, 4 the plane array, 5 the step array; 6..12 pass every
    // pointer.
    const int nullAt = in.ConsumeIntegralInRange<int>(0, 12);
    const bool comparable = Apart(srcStep, srcRow, height) && Apart(steps[0], 2 * halfRow, height) &&
                            Apart(steps[1], halfRow, height) && Apart(steps[2], halfRow, height);
    Compare(comparable, [&](std::vector<UCHAR>& out) {
        // Fresh copies for each call, so every level starts from the same bytes as the portable
        // run.
        Picture s = src, y = y0, u = u0, v = v0;
        UCHAR* planes[3] = {y.first(), u.first(), v.first()};
        if (nullAt < 3) {
            planes[nullAt] = nullptr;
        }
        const LONG status =
            SplitYuy2ToPlanes(nullAt == 3 ? nullptr : s.first(), srcStep, nullAt == 4 ? nullptr : planes,
                              nullAt == 5 ? nullptr : steps, {width, height});
        Append(out, y);
        Append(out, u);
        Append(out, v);
        return status;
    });
}

void FuzzResize(FuzzedDataProvider& in, bool yuy2) {
    const std::size_t pixelBytes = yuy2 ? 2 : 1;
    // Source, region and destination sizes are drawn apart, so the region may reach outside the
    // source and the scale may not match the factors.
    const MediaSize srcSize{Size(in), Size(in)};
    const MediaRect roi{in.ConsumeIntegralInRange<LONG>(-3, 80), in.ConsumeIntegralInRange<LONG>(-3, 80),
                        Size(in), Size(in)};
    const MediaSize dstSize{Size(in), Size(in)};
    const double fx = Factor(in);
    const double fy = Factor(in);
    // Mode 2 appears three times, so it is drawn more often than the others.
    const LONG modes[] = {-1, 0, 1, 2, 2, 2, 3, 4, 8, 16, 32};
    const LONG mode = modes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(modes) - 1)];
    const std::size_t srcRow = RowBytes(srcSize.width, pixelBytes);
    const std::size_t dstRow = RowBytes(dstSize.width, pixelBytes);
    const LONG srcStep = Step(in, srcRow, true);
    const LONG dstStep = Step(in, dstRow, true);
    const Picture src(in, srcRow, srcSize.height, srcStep);
    const Picture dst0(in, dstRow, dstSize.height, dstStep);
    // 0 nulls the source, 1 the destination; every other value passes both.
    const int nullAt = in.ConsumeIntegralInRange<int>(0, 12);
    const bool comparable = Apart(srcStep, srcRow, srcSize.height) && Apart(dstStep, dstRow, dstSize.height);
    Compare(comparable, [&](std::vector<UCHAR>& out) {
        Picture s = src, d = dst0;
        // Both resizers share one signature, so one pointer serves either format.
        auto resize = yuy2 ? &ResizeYuy2Linear : &ResizePlaneLinear;
        const LONG status = resize(nullAt == 0 ? nullptr : s.first(), srcSize, srcStep, roi,
                                   nullAt == 1 ? nullptr : d.first(), dstStep, dstSize, fx, fy, mode);
        // Only the destination is compared; the source copy is discarded.
        Append(out, d);
        return status;
    });
}

void FuzzMedian(FuzzedDataProvider& in) {
    const LONG width = Size(in);
    const LONG height = Size(in);
    const std::size_t row = RowBytes(width, 1);
    const LONG srcStep = Step(in, row, true);
    const LONG dstStep = Step(in, row, true);
    // Half the time a near-byte threshold, otherwise any LONG, extremes included.
    const LONG threshold =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(-2, 300) : in.ConsumeIntegral<LONG>();
    // The low four bits become the four boolean options in order; higher bits are unused.
    const auto flags = in.ConsumeIntegral<UCHAR>();
    std::vector<Picture> frames;
    // Four frames of one size and step, as the call takes one step for all sources.
    for (int f = 0; f < 4; ++f) {
        frames.emplace_back(in, row, height, srcStep);
    }
    const Picture dst0(in, row, height, dstStep);
    // 0..3 nulls one frame, 4 the frame array, 5 the destination; 6..16 pass all.
    const int nullAt = in.ConsumeIntegralInRange<int>(0, 16);
    const bool comparable = Apart(srcStep, row, height) && Apart(dstStep, row, height);
    Compare(comparable, [&](std::vector<UCHAR>& out) {
        std::vector<Picture> f = frames;
        Picture d = dst0;
        const UCHAR* src[4] = {f[0].first(), f[1].first(), f[2].first(), f[3].first()};
        if (nullAt < 4) {
            src[nullAt] = nullptr;
        }
        const LONG status = DeinterlaceMedianThreshold(
            nullAt == 4 ? nullptr : src, srcStep, nullAt == 5 ? nullptr : d.first(), dstStep, {width, height},
            threshold, flags & 1, flags & 2, flags & 4, flags & 8);
        Append(out, d);
        return status;
    });
}

void FuzzBlend(FuzzedDataProvider& in) {
    const LONG width = Size(in);
    const LONG height = Size(in);
    // The state's size is drawn apart from the frame size, so a mismatched state reaches the
    // blend.
    const MediaSize stateSize{Size(in), Size(in)};
    const LONG t0 = in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(-3, 260) : in.ConsumeIntegral<LONG>();
    const LONG t1 = in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(-3, 260) : in.ConsumeIntegral<LONG>();
    // Weights are either in -2..2 or any finite double.
    const double w0 = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-2.0, 2.0)
                                       : in.ConsumeFloatingPoint<double>();
    const double w1 = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-2.0, 2.0)
                                       : in.ConsumeFloatingPoint<double>();
    BlendDeinterlacerState* state = nullptr;
    // A refused creation leaves state null, and the blend below still runs with it.
    if (CreateBlendDeinterlacer(stateSize, t0, t1, w0, w1, &state) != MediaOk) {
        state = nullptr;
    } else if (!state->rampExact) {
        std::abort();  // every created table has the closed form the vector paths use
    }
    const std::size_t row = RowBytes(width, 1);
    const LONG srcStep = Step(in, row, true);
    const LONG dstStep = Step(in, row, true);
    const auto flags = in.ConsumeIntegral<UCHAR>();
    std::vector<Picture> frames;
    for (int f = 0; f < 3; ++f) {
        frames.emplace_back(in, row, height, srcStep);
    }
    const Picture dst0(in, row, height, dstStep);
    // 0..2 nulls one frame, 3 the frame array, 4 the destination; 5..16 pass all.
    const int nullAt = in.ConsumeIntegralInRange<int>(0, 16);
    const bool comparable = Apart(srcStep, row, height) && Apart(dstStep, row, height);
    // One state serves the portable run and every level, so the comparison also covers whatever
    // each level leaves in it.
    Compare(comparable, [&](std::vector<UCHAR>& out) {
        std::vector<Picture> f = frames;
        Picture d = dst0;
        const UCHAR* src[3] = {f[0].first(), f[1].first(), f[2].first()};
        if (nullAt < 3) {
            src[nullAt] = nullptr;
        }
        const LONG status =
            DeinterlaceBlend(nullAt == 3 ? nullptr : src, srcStep, nullAt == 4 ? nullptr : d.first(), dstStep,
                             {width, height}, flags & 1, flags & 2, flags & 4, state);
        Append(out, d);
        return status;
    });
    // Freed only after every level has run; reached with null when creation failed.
    FreeBlendDeinterlacer(state);
}

void FuzzMirror(FuzzedDataProvider& in) {
    const LONG width = Size(in);
    const LONG height = Size(in);
    // Axis values from -1 to 3.
    const LONG axis = in.ConsumeIntegralInRange<LONG>(-1, 3);
    // Two bytes per pixel, matching the 16-bit mirror.
    const std::size_t row = RowBytes(width, 2);
    const LONG step = Step(in, row, true);
    const Picture image0(in, row, height, step);
    // About one run in thirteen passes a null image.
    const bool useNull = in.ConsumeIntegralInRange<int>(0, 12) == 0;
    Compare(Apart(step, row, height), [&](std::vector<UCHAR>& out) {
        Picture image = image0;
        const LONG status = Mirror16InPlace(useNull ? nullptr : image.first(), step, {width, height}, axis);
        Append(out, image);
        return status;
    });
}

void FuzzReorder(FuzzedDataProvider& in) {
    const LONG width = Size(in);
    const LONG height = Size(in);
    LONG order[4];
    for (auto& o : order) {
        // Each entry from -1 to 4, so some orders repeat or fall outside 0..3.
        o = in.ConsumeIntegralInRange<LONG>(-1, 4);
    }
    // Four bytes per pixel, one per channel.
    const std::size_t row = RowBytes(width, 4);
    const LONG step = Step(in, row, true);
    const Picture image0(in, row, height, step);
    // 0 nulls the image, 1 the order; every other value passes both.
    const int nullAt = in.ConsumeIntegralInRange<int>(0, 12);
    Compare(Apart(step, row, height), [&](std::vector<UCHAR>& out) {
        Picture image = image0;
        const LONG status = ReorderChannels4InPlace(nullAt == 0 ? nullptr : image.first(), step,
                                                    {width, height}, nullAt == 1 ? nullptr : order);
        Append(out, image);
        return status;
    });
}

void FuzzPlane(FuzzedDataProvider& in) {
    // Wider than the other primitives but with at most 64 rows, so the memset below stays small.
    const LONG width = in.ConsumeIntegralInRange<LONG>(-5, 5000);
    const LONG height = in.ConsumeIntegralInRange<LONG>(-5, 64);
    // Preset to -1 so a failed allocation that leaves the step unwritten is caught below.
    LONG step = -1;
    UCHAR* plane = AllocPlane(width, height, &step);
    if (plane != nullptr) {
        // A returned plane must have a step of at least the width, a multiple of 32, and a 32-byte
        // aligned start.
        if (step < width || step % 32 != 0 || reinterpret_cast<std::uintptr_t>(plane) % 32 != 0) {
            std::abort();
        }
        // Writes all step times height bytes, so a plane allocated smaller than promised trips the
        // sanitizer.
        std::memset(plane, 0x5A, static_cast<std::size_t>(step) * static_cast<std::size_t>(height));
    } else if (step != 0 || (width > 0 && height > 0)) {
        std::abort();
    }
    // Called with null as well when allocation failed.
    FreePlane(plane);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The first byte picks one of eight targets; 7 falls to the plane allocator.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            FuzzSplit(in);
            break;
        case 1:
            FuzzResize(in, false);
            break;
        case 2:
            FuzzResize(in, true);
            break;
        case 3:
            FuzzMedian(in);
            break;
        case 4:
            FuzzBlend(in);
            break;
        case 5:
            FuzzMirror(in);
            break;
        case 6:
            FuzzReorder(in);
            break;
        default:
            FuzzPlane(in);
            break;
    }
    return 0;
}
