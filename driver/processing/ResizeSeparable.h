// The general resize: every interpolation mode, any pair of region and destination sizes. One
// portable body for all processor levels; the linear mode with columns that map one to one takes
// the vector path instead (PrimitiveKernels.h).
#pragma once

#include <cstddef>

#include "platform/kernel/NtTypes.h"

namespace kv::processing {

// One channel of the picture: where its samples start and how far apart they are, in bytes.
struct ResizeChannel {
    std::ptrdiff_t srcOffset;
    std::ptrdiff_t srcStride;
    std::ptrdiff_t dstOffset;
    std::ptrdiff_t dstStride;
    LONG regionWidth;
    LONG dstWidth;
};

struct ResizeGeometry {
    const UCHAR* region;  // first byte of the clipped region
    std::ptrdiff_t srcStep;
    UCHAR* dst;
    std::ptrdiff_t dstStep;
    LONG regionHeight;
    LONG dstHeight;
    ResizeChannel channels[3];
    LONG channelCount;
};

void ResizeSeparable(const ResizeGeometry& geometry, LONG interpolation);

}  // namespace kv::processing
