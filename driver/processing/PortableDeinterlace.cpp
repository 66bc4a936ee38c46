// The reference bodies of the two deinterlacers and the line loop they share with every level.
#include <cstring>

#include "driver/processing/PrimitiveKernels.h"

namespace kv::processing {

namespace {

LONG Diff(LONG x, LONG y) {
    // This is the absolute difference of two samples.
    return x > y ? x - y : y - x;
}

LONG Median3(LONG a, LONG b, LONG c) {
    // For (50, 10, 5): low is 10, high is 50, mid is min(50, 5) = 5, and the result is max(10, 5)
    // = 10.
    const LONG low = a < b ? a : b;
    const LONG high = a < b ? b : a;
    const LONG mid = high < c ? high : c;
    return low > mid ? low : mid;
}

// A rebuilt pixel keeps the candidate unless both vertical neighbours lie clearly on one side of
// it; `reach` is how far they must be (6, or 30 for static pixels with the extra clamp).
LONG ClampToNeighbours(LONG candidate, LONG up, LONG down, LONG reach) {
    // The window is candidate ± reach, cut off at 0 and 235. For candidate 100 with reach 6 it is
    // 94 to 106, so neighbours 80 and 85 both lie below it and give (80 + 85 + 1) >> 1 = 83.
    const LONG low = candidate < reach ? 0 : candidate - reach;
    const LONG high = candidate >= 235 - reach ? 235 : candidate + reach;
    if ((up < low && down < low) || (up > high && down > high)) {
        return (up + down + 1) >> 1;
    }
    return candidate;
}

// Copy lines take `width` bytes from `kept` at that line, and Skip lines leave dst untouched. Only
// Rebuild lines go to the row body.
void RunLines(UCHAR* dst, std::ptrdiff_t dstStep, const UCHAR* kept, std::ptrdiff_t srcStep, LONG width,
              LONG height, bool topField, bool copyField, auto&& rebuildRow) {
    for (LONG line = 0; line < height; ++line) {
        switch (DeinterlaceLineRole(line, height, topField, copyField)) {
            case LineRole::Rebuild:
                rebuildRow(line);
                break;
            case LineRole::Copy:
                std::memcpy(dst + line * dstStep, kept + line * srcStep, static_cast<std::size_t>(width));
                break;
            case LineRole::Skip:
                break;
        }
    }
}

}  // namespace

LineRole DeinterlaceLineRole(LONG line, LONG height, bool topField, bool copyField) {
    const bool processed = ((line % 2) == 0) == topField;
    if (!processed) {
        return copyField ? LineRole::Copy : LineRole::Skip;
    }
    // The first and last line of the processed field lack a neighbour and are taken as they are.
    return line >= 1 && line + 1 < height ? LineRole::Rebuild : LineRole::Copy;
}

// The row body reads j + s and j - s on every source. The Rebuild role guarantees the line above
// and the line below exist.
void MedianPixelsPortable(const MedianJob& job, LONG line, LONG first, LONG end) {
    const std::ptrdiff_t s = job.srcStep;
    const UCHAR* f3 = job.src[0] + line * s;
    const UCHAR* f2 = job.src[1] + line * s;
    const UCHAR* f1 = job.src[2] + line * s;
    const UCHAR* f0 = job.src[3] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    const LONG t = job.threshold;
    auto near = [t](LONG x, LONG y) { return Diff(x, y) < t; };
    for (LONG j = first; j < end; ++j) {
        const LONG candidate = f3[j];
        // A pixel counts as still only if every listed pair, across the four sources at this line
        // and at its vertical neighbours, differs by strictly less than the threshold.
        const bool still = near(f2[j], f3[j]) && near(f2[j + s], f3[j + s]) && near(f2[j - s], f3[j - s]) &&
                           near(f2[j + s], f1[j + s]) && near(f2[j - s], f1[j - s]) &&
                           near(f2[j + s], f0[j + s]) && near(f2[j - s], f0[j - s]) &&
                           near(f3[j + s], f1[j + s]) && near(f3[j - s], f1[j - s]) &&
                           near(f1[j + s], f0[j + s]) && near(f1[j - s], f0[j - s]);
        // The clamp neighbours come from src[1] (f2), while the candidate comes from src[0] (f3).
        const LONG up = f2[j - s];
        const LONG down = f2[j + s];
        LONG value = candidate;
        // A moving pixel gets the tight reach of 6. A still pixel is clamped only when extraClamp
        // is set, with the wide reach of 30, and otherwise keeps its candidate.
        if (!still) {
            value = ClampToNeighbours(candidate, up, down, 6);
        } else if (job.extraClamp) {
            value = ClampToNeighbours(candidate, up, down, 30);
        }
        out[j] = static_cast<UCHAR>(value);
    }
}

void BlendPixelsPortable(const BlendJob& job, LONG line, LONG first, LONG end) {
    const std::ptrdiff_t s = job.srcStep;
    const UCHAR* prev = job.src[0] + line * s;
    const UCHAR* cur = job.src[1] + line * s;
    const UCHAR* next = job.src[2] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    const BlendDeinterlacerState& state = *job.state;
    const USHORT* weight = state.weights;
    for (LONG j = first; j < end; ++j) {
        const LONG a = cur[j - s];
        const LONG b = cur[j + s];
        const LONG c = cur[j];
        // The median of the pixels above, at and below this one in the current frame is the
        // low-motion result.
        const LONG median = Median3(a, c, b);
        const LONG m1 = (Diff(prev[j - s], a) + Diff(next[j - s], a) + 1) >> 1;
        const LONG m2 = (Diff(prev[j + s], b) + Diff(next[j + s], b) + 1) >> 1;
        const LONG averaged = (m1 + m2 + 1) >> 1;
        const LONG own = Diff(c, prev[j]);
        // Motion is the larger of the rounded mean temporal change of the two neighbours and this
        // pixel's own change against prev. Being at most 255, it indexes weight[motion] and
        // weight[256 + motion].
        const LONG motion = averaged > own ? averaged : own;
        if (j == 0 || j == job.width - 1) {
            // No diagonal at the row ends: blend towards the kept neighbour on the far side.
            const LONG kept = job.topField ? b : a;
            out[j] = static_cast<UCHAR>((kept * weight[motion] + median * weight[256 + motion]) >> 8);
            continue;
        }
        // Below lowerIndex the median is used unchanged, and above upperIndex only the edge value
        // is used. Between the two, the weight table mixes median and edge.
        if (motion < state.lowerIndex) {
            out[j] = static_cast<UCHAR>(median);
            continue;
        }
        const LONG aboveLeft = cur[j - s - 1];
        const LONG aboveRight = cur[j - s + 1];
        const LONG belowLeft = cur[j + s - 1];
        const LONG belowRight = cur[j + s + 1];
        const LONG dA = Diff(aboveLeft, belowRight);
        const LONG dB = Diff(aboveRight, belowLeft);
        const LONG dV = Diff(a, b);
        LONG edge;
        // The diagonal with the smaller difference is used if it also beats the vertical
        // difference. For example, 100/104 (dA 4) against 50/200 (dB 150) and a vertical of 80/160
        // (dV 80) gives (100 + 104 + 1) >> 1 = 102.
        if (dA < dB) {
            edge = dA < dV ? (aboveLeft + belowRight + 1) >> 1 : (a + b + 1) >> 1;
        } else {
            edge = dB < dV ? (aboveRight + belowLeft + 1) >> 1 : (a + b + 1) >> 1;
        }
        if (motion > state.upperIndex) {
            out[j] = static_cast<UCHAR>(edge);
        } else {
            out[j] = static_cast<UCHAR>((median * weight[256 + motion] + edge * weight[motion]) >> 8);
        }
    }
}

void RunMedian(const MedianJob& job, MedianRowFn rebuildRow) {
    // Copy lines come from src[1], the current frame.
    RunLines(job.dst, job.dstStep, job.src[1], job.srcStep, job.width, job.height, job.topField,
             job.copyField, [&job, rebuildRow](LONG line) { rebuildRow(job, line); });
}

void RunBlend(const BlendJob& job, BlendRowFn rebuildRow) {
    // As with the median, src[1] is the source that Copy lines take.
    RunLines(job.dst, job.dstStep, job.src[1], job.srcStep, job.width, job.height, job.topField,
             job.copyField, [&job, rebuildRow](LONG line) { rebuildRow(job, line); });
}

}  // namespace kv::processing
