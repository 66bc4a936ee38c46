// Argument checks of the two deinterlacers; the work goes to the active implementation table.
// The field order (topFirst) is accepted for every value: neither filter depends on it.
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"

using kv::processing::ActiveKernels;

// Rejects a null destination, a null source array or any null source plane first, then a
// non-positive width or height, so the kernel table is reached only with four planes and a
// positive size. Steps and the threshold are passed on unchecked. The BOOLEAN flags become bool by
// comparison with zero, so any nonzero value counts as true.
MediaStatus DeinterlaceMedianThreshold(const UCHAR* const src[4], LONG srcStep, UCHAR* dst, LONG dstStep,
                                       MediaSize size, LONG threshold, BOOLEAN /*topFirst*/, BOOLEAN topField,
                                       BOOLEAN copyField, BOOLEAN extraClamp) {
    if (src == nullptr || dst == nullptr || src[0] == nullptr || src[1] == nullptr || src[2] == nullptr ||
        src[3] == nullptr) {
        return MediaNullPointerError;
    }
    if (size.width <= 0 || size.height <= 0) {
        return MediaSizeError;
    }
    ActiveKernels().median({
        .src = {src[0], src[1], src[2], src[3]},
        .srcStep = srcStep,
        .dst = dst,
        .dstStep = dstStep,
        .width = size.width,
        .height = size.height,
        .threshold = threshold,
        .topField = topField != 0,
        .copyField = copyField != 0,
        .extraClamp = extraClamp != 0,
    });
    return MediaOk;
}

// Follows the median's pattern but also requires the blend state. The size rule is stricter: width
// and height must each exceed 2, so a 2-wide or 2-high plane returns MediaSizeError even though
// the median would accept it.
MediaStatus DeinterlaceBlend(const UCHAR* const src[3], LONG srcStep, UCHAR* dst, LONG dstStep,
                             MediaSize size, BOOLEAN /*topFirst*/, BOOLEAN topField, BOOLEAN copyField,
                             const BlendDeinterlacerState* state) {
    if (src == nullptr || dst == nullptr || state == nullptr || src[0] == nullptr || src[1] == nullptr ||
        src[2] == nullptr) {
        return MediaNullPointerError;
    }
    if (size.width <= 2 || size.height <= 2) {
        return MediaSizeError;
    }
    ActiveKernels().blend({
        .src = {src[0], src[1], src[2]},
        .srcStep = srcStep,
        .dst = dst,
        .dstStep = dstStep,
        .width = size.width,
        .height = size.height,
        .topField = topField != 0,
        .copyField = copyField != 0,
        .state = state,
    });
    return MediaOk;
}
