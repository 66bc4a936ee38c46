/*
 * Resizes each channel by weighting source samples. Nearest, linear, cubic and Lanczos use
 * separable taps in 14-bit fixed point, and supersampling weighs samples by exact overlap.
 * ResizeSeparable handles the channels one after another. The kernel path works in strips of 32
 * destination columns: the column taps of a strip are computed once and reused for every row,
 * while the row taps are computed per row. Both paths sum in integers and reduce through Reduce,
 * which rounds and clamps to 0..255 against a 128-bit divisor.
 */
#include "driver/processing/ResizeSeparable.h"

#include <cmath>

#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"

namespace kv::processing {

namespace {

__extension__ using Wide = __int128;

// kOne stands for weight 1.0, so a tap product across both axes is scaled by kOne squared, the
// divisor in ResizeKernelChannel.
constexpr LONG kOne = 16384;  // 14-bit fixed point
constexpr int kMaxTaps = 6;
// Destination columns whose taps are worked out once and reused over all rows.
constexpr LONG kStripColumns = 32;

struct KernelTaps {
    LONG index[kMaxTaps];
    LONG weight[kMaxTaps];
    int count;
};

LONG ClampIndex(LONG index, LONG length) {
    return index < 0 ? 0 : (index >= length ? length - 1 : index);
}

// Maps the destination ends onto the region ends: region 5 and destination 3 give positions 0, 2
// and 4. A single destination sample reads position 0.
double AxisPosition(LONG k, LONG regionLength, LONG dstLength) {
    return dstLength == 1
               ? 0.0
               : static_cast<double>(k) * static_cast<double>(regionLength - 1) / (dstLength - 1.0);
}

double Sinc(double x) {
    constexpr double kPi = 3.14159265358979323846;
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// Fixed-point taps from real weights around `center`; the centre tap takes what rounding left so
// that the weights add up to exactly one.
void QuantiseTaps(KernelTaps& taps, const double (&weights)[kMaxTaps], int centre, double total) {
    // Example, cubic at t = 0.5: the side taps give -1024, 9216 and -1024, summing to 7168, so the
    // centre takes 16384 - 7168 = 9216.
    LONG sum = 0;
    for (int t = 0; t < taps.count; ++t) {
        if (t != centre) {
            taps.weight[t] = static_cast<LONG>(std::lround(weights[t] / total * kOne));
            sum += taps.weight[t];
        }
    }
    taps.weight[centre] = kOne - sum;
}

KernelTaps TapsAt(LONG mode, LONG k, LONG regionLength, LONG dstLength) {
    KernelTaps taps{};
    if (mode == MediaInterLinear) {
        const AxisPoint point = LinearAxisPoint(k, regionLength, dstLength);
        taps.count = 2;
        taps.index[0] = point.index0;
        taps.index[1] = point.index1;
        taps.weight[0] = kOne - point.weight;
        taps.weight[1] = point.weight;
        return taps;
    }
    const double position = AxisPosition(k, regionLength, dstLength);
    if (mode == MediaInterNearest) {
        taps.count = 1;
        // Rounds the position half up; for example, 1.5 reads index 2.
        taps.index[0] = ClampIndex(static_cast<LONG>(position + 0.5), regionLength);
        taps.weight[0] = kOne;
        return taps;
    }
    // The epsilon keeps 1.99999999 from truncating to 1; if it pushes base one past the position,
    // t comes out slightly negative and is clamped to 0.
    const LONG base = ClampIndex(static_cast<LONG>(position + 0.0000001), regionLength);
    double t = position - base;
    t = t < 0.0 ? 0.0 : t;
    double weights[kMaxTaps] = {};
    if (mode == MediaInterCubic) {
        // Catmull-Rom over base - 1 .. base + 2.
        const double t2 = t * t;
        const double t3 = t2 * t;
        weights[0] = (-t3 + 2.0 * t2 - t) / 2.0;
        weights[1] = (3.0 * t3 - 5.0 * t2 + 2.0) / 2.0;
        weights[2] = (-3.0 * t3 + 4.0 * t2 + t) / 2.0;
        weights[3] = (t3 - t2) / 2.0;
        taps.count = 4;
        // Indices past either edge repeat the edge sample; for example, base 0 reads index 0 for
        // both its first and second taps.
        for (int i = 0; i < 4; ++i) {
            taps.index[i] = ClampIndex(base - 1 + i, regionLength);
        }
        QuantiseTaps(taps, weights, 1, 1.0);
        return taps;
    }
    // Three-lobe Lanczos over base - 2 .. base + 3.
    double total = 0.0;
    // Lanczos weights do not add up to one by themselves, so QuantiseTaps divides each by their
    // total. The centre is tap 2, which reads base.
    taps.count = 6;
    for (int i = 0; i < 6; ++i) {
        const double x = (i - 2) - t;
        weights[i] = std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
        total += weights[i];
        taps.index[i] = ClampIndex(base - 2 + i, regionLength);
    }
    QuantiseTaps(taps, weights, 2, total);
    return taps;
}

UCHAR Reduce(Wide sum, Wide scale) {
    // Round to nearest, floor division for the negative lobes of cubic and Lanczos.
    Wide q = (sum + scale / 2) / scale;
    if ((sum + scale / 2) % scale != 0 && (sum + scale / 2) < 0) {
        q -= 1;
    }
    // Cubic and Lanczos can overshoot, so the quotient is clamped into a byte.
    return static_cast<UCHAR>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

void ResizeKernelChannel(const ResizeGeometry& g, const ResizeChannel& c, LONG mode) {
    KernelTaps columnTaps[kStripColumns];
    for (LONG stripStart = 0; stripStart < c.dstWidth; stripStart += kStripColumns) {
        const LONG stripEnd =
            stripStart + kStripColumns < c.dstWidth ? stripStart + kStripColumns : c.dstWidth;
        for (LONG x = stripStart; x < stripEnd; ++x) {
            columnTaps[x - stripStart] = TapsAt(mode, x, c.regionWidth, c.dstWidth);
        }
        for (LONG y = 0; y < g.dstHeight; ++y) {
            const KernelTaps rowTaps = TapsAt(mode, y, g.regionHeight, g.dstHeight);
            UCHAR* out = g.dst + y * g.dstStep + c.dstOffset;
            for (LONG x = stripStart; x < stripEnd; ++x) {
                const KernelTaps& cols = columnTaps[x - stripStart];
                LONGLONG sum = 0;
                for (int r = 0; r < rowTaps.count; ++r) {
                    const UCHAR* row = g.region + rowTaps.index[r] * g.srcStep + c.srcOffset;
                    LONGLONG rowSum = 0;
                    for (int t = 0; t < cols.count; ++t) {
                        rowSum += static_cast<LONGLONG>(cols.weight[t]) * row[cols.index[t] * c.srcStride];
                    }
                    // Each term carries a column weight times a row weight. A flat region of value
                    // 100 therefore sums to 100 × 16384 × 16384, which reduces back to 100.
                    sum += rowSum * rowTaps.weight[r];
                }
                out[x * c.dstStride] = Reduce(sum, Wide{kOne} * kOne);
            }
        }
    }
}

// Supersampling: destination cell k covers [k R, (k + 1) R) in units where source sample s covers
// [s D, (s + 1) D); each sample weighs by its overlap, the weights of a cell add up to R.
template <class Visit>
void VisitAreaTaps(LONG k, LONG regionLength, LONG dstLength, Visit&& visit) {
    // Example, region 3 and destination 2: cell 0 spans [0, 3), giving sample 0 weight 2 and
    // sample 1 weight 1. Cell 1 spans [3, 6), giving sample 1 weight 1 and sample 2 weight 2.
    const LONGLONG start = static_cast<LONGLONG>(k) * regionLength;
    const LONGLONG end = start + regionLength;
    const LONGLONG first = start / dstLength;
    const LONGLONG last = (end - 1) / dstLength;
    for (LONGLONG s = first; s <= last; ++s) {
        const LONGLONG low = s * dstLength > start ? s * dstLength : start;
        const LONGLONG high = (s + 1) * dstLength < end ? (s + 1) * dstLength : end;
        visit(static_cast<LONG>(s), high - low);
    }
}

void ResizeAreaChannel(const ResizeGeometry& g, const ResizeChannel& c) {
    // A cell's column weights add up to regionWidth and its row weights to regionHeight, so
    // dividing by their product gives the cell's average.
    const Wide scale = Wide{c.regionWidth} * g.regionHeight;
    for (LONG y = 0; y < g.dstHeight; ++y) {
        UCHAR* out = g.dst + y * g.dstStep + c.dstOffset;
        for (LONG x = 0; x < c.dstWidth; ++x) {
            Wide sum = 0;
            VisitAreaTaps(y, g.regionHeight, g.dstHeight, [&](LONG row, LONGLONG rowWeight) {
                const UCHAR* line = g.region + row * g.srcStep + c.srcOffset;
                LONGLONG rowSum = 0;
                VisitAreaTaps(x, c.regionWidth, c.dstWidth, [&](LONG column, LONGLONG weight) {
                    rowSum += weight * line[column * c.srcStride];
                });
                sum += Wide{rowSum} * rowWeight;
            });
            out[x * c.dstStride] = Reduce(sum, scale);
        }
    }
}

}  // namespace

void ResizeSeparable(const ResizeGeometry& geometry, LONG interpolation) {
    for (LONG i = 0; i < geometry.channelCount; ++i) {
        // The mode is applied the same way to every channel; only MediaInterSuper takes the area
        // path.
        if (interpolation == MediaInterSuper) {
            ResizeAreaChannel(geometry, geometry.channels[i]);
        } else {
            ResizeKernelChannel(geometry, geometry.channels[i], interpolation);
        }
    }
}

}  // namespace kv::processing
