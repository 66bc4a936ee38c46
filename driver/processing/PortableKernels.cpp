// The reference bodies of split, vertical resize, mirror and reorder, and the line loops that
// every level shares.
#include <cstring>

#include "driver/processing/PrimitiveKernels.h"

namespace kv::processing {

namespace {

// 16-bit units are moved through memcpy: rows carry no alignment promise.
USHORT LoadUnit(const UCHAR* p) {
    USHORT unit;
    std::memcpy(&unit, p, sizeof unit);
    return unit;
}

void StoreUnit(UCHAR* p, USHORT unit) {
    std::memcpy(p, &unit, sizeof unit);
}

void SplitRow(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG pairs) {
    // Each wrapper runs its ranged portable body over the whole row, from 0 to the end.
    SplitPixelsPortable(src, y, u, v, 0, pairs);
}

void LerpRow(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    LerpBytesPortable(row0, row1, weight, dst, 0, bytes);
}

void SwapRows(UCHAR* a, UCHAR* b, std::size_t bytes) {
    SwapBytesPortable(a, b, 0, bytes);
}

void ReverseRow(UCHAR* row, LONG width) {
    // Only the first width / 2 units are swapped with their mirror positions. For a width of 5,
    // units 0 and 4 swap, 1 and 3 swap, and 2 stays.
    ReverseUnitsPortable(row, 0, width / 2, width);
}

void SwapReversedRows(UCHAR* top, UCHAR* bottom, LONG width) {
    // All width units are visited. Top unit i trades with bottom unit width - 1 - i, so both rows
    // end up reversed and exchanged in one pass.
    SwapReversedUnitsPortable(top, bottom, 0, width, width);
}

void ReorderRow(UCHAR* row, LONG width, const LONG order[4]) {
    ReorderPixelsPortable(row, 0, width, order);
}

void MedianRow(const MedianJob& job, LONG line) {
    MedianPixelsPortable(job, line, 0, job.width);
}

void BlendRow(const BlendJob& job, LONG line) {
    BlendPixelsPortable(job, line, 0, job.width);
}

void Split(const SplitJob& job) {
    RunSplit(job, SplitRow);
}
void VerticalResize(const VerticalResizeJob& job) {
    RunVerticalResize(job, LerpRow);
}
void Median(const MedianJob& job) {
    RunMedian(job, MedianRow);
}
void Blend(const BlendJob& job) {
    RunBlend(job, BlendRow);
}
void Mirror(const MirrorJob& job) {
    RunMirror(job, {SwapRows, ReverseRow, SwapReversedRows});
}
void Reorder(const ReorderJob& job) {
    RunReorder(job, ReorderRow);
}

}  // namespace

void SplitPixelsPortable(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG first, LONG end) {
    for (LONG i = first; i < end; ++i) {
        const UCHAR* group = src + 4 * static_cast<std::ptrdiff_t>(i);
        // Macropixel i (Y0 U Y1 V) gives luma 2i and 2i + 1 and chroma sample i.
        y[2 * static_cast<std::ptrdiff_t>(i)] = group[0];
        y[2 * static_cast<std::ptrdiff_t>(i) + 1] = group[2];
        u[i] = group[1];
        v[i] = group[3];
    }
}

void LerpBytesPortable(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t first,
                       std::size_t end) {
    // The weights add up to 16384, and adding 8192 before the shift rounds the 14-bit product to
    // nearest.
    const LONG weight0 = 16384 - weight;
    for (std::size_t i = first; i < end; ++i) {
        dst[i] = static_cast<UCHAR>((row0[i] * weight0 + row1[i] * weight + 8192) >> 14);
    }
}

void SwapBytesPortable(UCHAR* a, UCHAR* b, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        const UCHAR t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

void ReverseUnitsPortable(UCHAR* row, LONG first, LONG end, LONG width) {
    for (LONG i = first; i < end; ++i) {
        UCHAR* left = row + 2 * static_cast<std::ptrdiff_t>(i);
        UCHAR* right = row + 2 * static_cast<std::ptrdiff_t>(width - 1 - i);
        const USHORT t = LoadUnit(left);
        StoreUnit(left, LoadUnit(right));
        StoreUnit(right, t);
    }
}

void SwapReversedUnitsPortable(UCHAR* top, UCHAR* bottom, LONG first, LONG end, LONG width) {
    for (LONG i = first; i < end; ++i) {
        UCHAR* upper = top + 2 * static_cast<std::ptrdiff_t>(i);
        UCHAR* lower = bottom + 2 * static_cast<std::ptrdiff_t>(width - 1 - i);
        const USHORT t = LoadUnit(upper);
        StoreUnit(upper, LoadUnit(lower));
        StoreUnit(lower, t);
    }
}

void ReorderPixelsPortable(UCHAR* row, LONG first, LONG end, const LONG order[4]) {
    for (LONG i = first; i < end; ++i) {
        UCHAR* p = row + 4 * static_cast<std::ptrdiff_t>(i);
        // The four bytes are copied out first, so every position reads the original byte even when
        // order repeats or permutes positions.
        const UCHAR in[4] = {p[0], p[1], p[2], p[3]};
        p[0] = in[order[0]];
        p[1] = in[order[1]];
        p[2] = in[order[2]];
        p[3] = in[order[3]];
    }
}

AxisPoint LinearAxisPoint(LONG k, LONG regionLength, LONG dstLength) {
    // A single output line maps to position 0. For a 240-line region into 480 lines, k = 2 gives
    // 478 / 479, about 0.998, so index 0, index1 1 and weight 16349.
    const double position =
        dstLength == 1 ? 0.0
                       : static_cast<double>(k) * static_cast<double>(regionLength - 1) / (dstLength - 1.0);
    // The small bias keeps a position that lands just below a whole number from truncating to the
    // line before it.
    const LONG index = static_cast<LONG>(position + 0.0000001);
    // For k = 479 of the same example, the position is exactly 239, the last line, so the weight
    // is 0 and only that line is read.
    if (index >= regionLength - 1) {
        // Past the last source line the pair (i - 1, i) is used with full weight on i.
        return {regionLength - 1, regionLength - 1, 0};
    }
    const LONG weight = static_cast<LONG>((position - index) * 16384.0);
    // If the bias rounded index above the position, the fraction is negative and the weight
    // becomes 0.
    return {index, index + 1, weight < 0 ? 0 : weight};
}

void RunSplit(const SplitJob& job, SplitRowFn row) {
    for (LONG k = 0; k < job.height; ++k) {
        // k x step is signed, so negative steps walk upward.
        row(job.src + k * job.srcStep, job.dst[0] + k * job.dstStep[0], job.dst[1] + k * job.dstStep[1],
            job.dst[2] + k * job.dstStep[2], job.pairs);
    }
}

void RunVerticalResize(const VerticalResizeJob& job, LerpRowFn row) {
    for (LONG k = 0; k < job.dstHeight; ++k) {
        const AxisPoint point = LinearAxisPoint(k, job.regionHeight, job.dstHeight);
        const UCHAR* row0 = job.src + point.index0 * job.srcStep;
        UCHAR* out = job.dst + k * job.dstStep;
        // A zero weight copies row0 whole and never reads row index1.
        if (point.weight == 0) {
            std::memcpy(out, row0, job.rowBytes);
        } else {
            row(row0, job.src + point.index1 * job.srcStep, point.weight, out, job.rowBytes);
        }
    }
}

void RunMirror(const MirrorJob& job, const MirrorRowFns& rows) {
    auto line = [&job](LONG k) { return job.image + k * job.step; };
    const LONG h = job.height;
    switch (job.axis) {
        case MediaMirrorRows:
            // Lines k and h - 1 - k are exchanged, 2 x width bytes each. For an odd height the
            // middle line stays.
            for (LONG k = 0; k < h / 2; ++k) {
                rows.swapRows(line(k), line(h - 1 - k), 2 * static_cast<std::size_t>(job.width));
            }
            break;
        case MediaMirrorColumns:
            for (LONG k = 0; k < h; ++k) {
                rows.reverseRow(line(k), job.width);
            }
            break;
        // Any axis other than rows or columns takes this path. It swaps and reverses line pairs,
        // then reverses the middle line of an odd height on its own.
        default:
            for (LONG k = 0; k < h / 2; ++k) {
                rows.swapReversedRows(line(k), line(h - 1 - k), job.width);
            }
            if (h % 2 != 0) {
                rows.reverseRow(line(h / 2), job.width);
            }
            break;
    }
}

void RunReorder(const ReorderJob& job, ReorderRowFn row) {
    for (LONG k = 0; k < job.height; ++k) {
        row(job.image + k * job.step, job.width, job.order);
    }
}

// The table is a function-local static, built once on first call. Its entries run the shared line
// loops with the whole-row portable bodies.
const PrimitiveKernels& PortableKernels() {
    static const PrimitiveKernels kernels{
        .name = "portable",
        .split = Split,
        .verticalResize = VerticalResize,
        .median = Median,
        .blend = Blend,
        .mirror = Mirror,
        .reorder = Reorder,
    };
    return kernels;
}

}  // namespace kv::processing
