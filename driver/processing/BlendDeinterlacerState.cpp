// Creation of the motion-adaptive blend weights: a linear ramp of the blend weight over the
// motion value, from the two (threshold, weight) points, in 1/256 units.
#include <cmath>

#include "driver/processing/MediaPrimitives.h"
#include "platform/kernel/Pool.h"

namespace {

constexpr ULONG kStateTag = MakePoolTag("Wdm ");

LONGLONG Clamp(LONGLONG value, LONGLONG low, LONGLONG high) {
    return value < low ? low : (value > high ? high : value);
}

// Weights outside what the ramp can use are clamped; a NaN counts as no weight, so that no
// conversion below sees a value it cannot represent.
double UsableWeight(double weight) {
    if (std::isnan(weight)) {
        return 0.0;
    }
    return weight < -32768.0 ? -32768.0 : (weight > 32767.0 ? 32767.0 : weight);
}

LONG Saturate(LONGLONG value) {
    return static_cast<LONG>(Clamp(value, -0x7FFFFFFFLL - 1, 0x7FFFFFFFLL));
}

void FillTable(BlendDeinterlacerState& state, LONG threshold0, LONG threshold1, double weight0,
               double weight1) {
    const LONGLONG t0 = threshold0 < threshold1 ? threshold0 : threshold1;
    const LONGLONG t1 = threshold0 < threshold1 ? threshold1 : threshold0;
    double w0 = UsableWeight(weight0);
    double w1 = UsableWeight(weight1);
    if (w0 > w1) {
        const double t = w0;
        w0 = w1;
        w1 = t;
    }
    LONGLONG slope = 0;
    LONGLONG intercept = 0;
    LONGLONG lower = 0;
    LONGLONG upper = 0;
    LONGLONG weight[256];
    if (t0 == t1) {
        for (LONGLONG d = 0; d < 256; ++d) {
            weight[d] = d >= t0 ? 256 : 0;
        }
        lower = t0 - 1;
        upper = t0;
    } else {
        const double s = std::fabs(w1 - w0) / static_cast<double>(t1 - t0);
        const double b = w1 - s * static_cast<double>(t1);
        slope = static_cast<LONGLONG>(s * 256.0 + 0.5);
        intercept = b > 0 ? static_cast<LONGLONG>(b * 256.0 + 0.5) : static_cast<LONGLONG>(b * 256.0 - 0.5);
        for (LONGLONG d = 0; d < 256; ++d) {
            weight[d] = Clamp(intercept + d * slope, 0, 256);
        }
        if (intercept > 256) {
            lower = 0;
            upper = -1;
        } else if (slope == 0) {
            lower = weight[0] > 0 ? 0 : 256;
            upper = weight[0] < 256 ? 255 : -1;
        } else {
            upper = (256 - intercept) / slope;
            lower = -intercept / slope;
            if (intercept < 0) {
                upper += 1;
                lower += 1;
            }
        }
    }
    state.slope = Saturate(slope);
    state.intercept = Saturate(intercept);
    // Outside -1..256 the indices compare the same way against every motion value 0..255.
    state.upperIndex = static_cast<LONG>(Clamp(upper, -1, 255));
    state.lowerIndex = static_cast<LONG>(Clamp(lower, 0, 256));
    for (int d = 0; d < 256; ++d) {
        state.weights[d] = static_cast<USHORT>(weight[d]);
        state.weights[256 + d] = static_cast<USHORT>(256 - weight[d]);
    }
}

// The table is 0, then a straight ramp, then 256; the vector paths compute it in that form and
// choose median and edge value by the ramp ends alone.
void FillRamp(BlendDeinterlacerState& state) {
    const USHORT* w = state.weights;
    LONG start = 0;
    while (start < 256 && w[start] == 0) {
        ++start;
    }
    LONG end = 255;
    while (end >= 0 && w[end] == 256) {
        --end;
    }
    state.rampStart = start;
    state.rampEnd = end;
    state.rampBase = start < 256 ? w[start] : 0;
    state.rampSlope = end > start ? w[start + 1] - w[start] : 0;
    bool exact = state.rampSlope >= 0 && state.rampSlope <= 256;
    for (LONG d = 0; d < 256 && exact; ++d) {
        const LONG closed = d < start ? 0 : (d > end ? 256 : state.rampBase + (d - start) * state.rampSlope);
        // The vector paths also rely on the indices agreeing with the table.
        exact =
            closed == w[d] && (d >= state.lowerIndex || w[d] == 0) && (d <= state.upperIndex || w[d] == 256);
    }
    state.rampExact = exact ? TRUE : FALSE;
}

}  // namespace

MediaStatus CreateBlendDeinterlacer(MediaSize size, LONG threshold0, LONG threshold1, double weight0,
                                    double weight1, BlendDeinterlacerState** state) {
    if (state == nullptr) {
        return MediaNullPointerError;
    }
    if (size.width < 3 || size.height < 3) {
        return MediaSizeError;
    }
    auto* created = static_cast<BlendDeinterlacerState*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(BlendDeinterlacerState), kStateTag));
    if (created == nullptr) {
        return MediaMemoryError;
    }
    FillTable(*created, threshold0, threshold1, weight0, weight1);
    FillRamp(*created);
    *state = created;
    return MediaOk;
}

MediaStatus FreeBlendDeinterlacer(BlendDeinterlacerState* state) {
    if (state == nullptr) {
        return MediaNullPointerError;
    }
    ExFreePoolWithTag(state, kStateTag);
    return MediaOk;
}
