// Argument checks of split, mirror and reorder; the work goes to the active implementation table.
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"

using kv::processing::ActiveKernels;

// Only the pointers and the size are checked, not the steps. The job counts width / 2 macropixels,
// so an odd width drops its last column: a width of 5 gives 2 pairs, or 4 pixels.
MediaStatus SplitYuy2ToPlanes(const UCHAR* src, LONG srcStep, UCHAR* const dst[3], const LONG dstStep[3],
                              MediaSize size) {
    if (src == nullptr || dst == nullptr || dstStep == nullptr || dst[0] == nullptr || dst[1] == nullptr ||
        dst[2] == nullptr) {
        return MediaNullPointerError;
    }
    // A width below 2 would give zero pairs, so it is rejected here rather than passed on as an
    // empty job.
    if (size.width < 2 || size.height <= 0) {
        return MediaSizeError;
    }
    const kv::processing::SplitJob job{
        .src = src,
        .srcStep = srcStep,
        .dst = {dst[0], dst[1], dst[2]},
        .dstStep = {dstStep[0], dstStep[1], dstStep[2]},
        .pairs = size.width / 2,
        .height = size.height,
    };
    ActiveKernels().split(job);
    return MediaOk;
}

// Each row is handled as `width` 2-byte units, one per YUY2 pixel. The step is passed on without
// any check.
MediaStatus Mirror16InPlace(UCHAR* image, LONG step, MediaSize size, LONG axis) {
    if (image == nullptr) {
        return MediaNullPointerError;
    }
    if (size.width <= 0 || size.height <= 0) {
        return MediaSizeError;
    }
    if (axis != MediaMirrorRows && axis != MediaMirrorColumns && axis != MediaMirrorBoth) {
        return MediaMirrorAxisError;
    }
    // Swapping lines needs at least two of them, and reversing units alone needs at least two
    // units.
    if ((axis == MediaMirrorRows || axis == MediaMirrorBoth) && size.height < 2) {
        return MediaSizeError;
    }
    if (axis == MediaMirrorColumns && size.width < 2) {
        return MediaSizeError;
    }
    ActiveKernels().mirror(
        {.image = image, .step = step, .width = size.width, .height = size.height, .axis = axis});
    return MediaOk;
}

// Width counts 4-byte groups. Each order entry names the source byte (0 to 3) for that position,
// and repeats pass the check, so {0, 0, 0, 0} copies byte 0 into all four.
MediaStatus ReorderChannels4InPlace(UCHAR* image, LONG step, MediaSize size, const LONG order[4]) {
    if (image == nullptr || order == nullptr) {
        return MediaNullPointerError;
    }
    // Unlike the mirror, this call requires a positive step.
    if (step <= 0) {
        return MediaStepError;
    }
    if (size.width <= 0 || size.height <= 0) {
        return MediaSizeError;
    }
    for (int i = 0; i < 4; ++i) {
        if (order[i] < 0 || order[i] > 3) {
            return MediaChannelOrderError;
        }
    }
    ActiveKernels().reorder({.image = image,
                             .step = step,
                             .width = size.width,
                             .height = size.height,
                             .order = {order[0], order[1], order[2], order[3]}});
    return MediaOk;
}
