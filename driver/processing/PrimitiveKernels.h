// Inside of the media primitives: the checked jobs that the public operations hand to an
// implementation table, and the tables of the processor levels.
//
// The vector translation units are compiled with their own instruction-set flags, so this header
// holds no inline function: a shared inline body could be emitted with wider instructions and then
// picked by the linker for callers on an older processor.
#pragma once

#include <cstddef>

#include "driver/processing/MediaPrimitives.h"

namespace kv::processing {

// Shared by the vector implementations of every level.
using VectorIndex = std::ptrdiff_t;

// Runs `body` on every full vector of [first, end), `lanes` apart; the last one is moved back to
// end exactly at `end`, overlapping the one before it, which is harmless for bodies that do not
// write what they read. Returns where the portable code takes over (`first` when nothing fits).
template <class Body>
VectorIndex Vectors(VectorIndex first, VectorIndex end, VectorIndex lanes, Body&& body) {
    if (end - first < lanes) {
        return first;
    }
    for (VectorIndex i = first;; i += lanes) {
        if (i > end - lanes) {
            i = end - lanes;
        }
        body(i);
        if (i == end - lanes) {
            return end;
        }
    }
}

struct SplitJob {
    const UCHAR* src;
    std::ptrdiff_t srcStep;
    UCHAR* dst[3];
    std::ptrdiff_t dstStep[3];
    LONG pairs;  // pixel pairs per row
    LONG height;
};

// A linear resize whose columns map one to one, so every destination row is the interpolation of
// two source rows of `rowBytes` bytes.
struct VerticalResizeJob {
    const UCHAR* src;  // first byte of the region
    std::ptrdiff_t srcStep;
    UCHAR* dst;
    std::ptrdiff_t dstStep;
    LONG regionHeight;
    LONG dstHeight;
    std::size_t rowBytes;
};

struct MedianJob {
    const UCHAR* src[4];  // t-3, t-2, t-1, t
    std::ptrdiff_t srcStep;
    UCHAR* dst;
    std::ptrdiff_t dstStep;
    LONG width;
    LONG height;
    LONG threshold;
    bool topField;
    bool copyField;
    bool extraClamp;
};

struct BlendJob {
    const UCHAR* src[3];  // t-2, t-1, t
    std::ptrdiff_t srcStep;
    UCHAR* dst;
    std::ptrdiff_t dstStep;
    LONG width;
    LONG height;
    bool topField;
    bool copyField;
    const BlendDeinterlacerState* state;
};

struct MirrorJob {
    UCHAR* image;
    std::ptrdiff_t step;
    LONG width;  // 16-bit units
    LONG height;
    LONG axis;
};

struct ReorderJob {
    UCHAR* image;
    std::ptrdiff_t step;
    LONG width;
    LONG height;
    LONG order[4];
};

struct PrimitiveKernels {
    const char* name;
    void (*split)(const SplitJob&);
    void (*verticalResize)(const VerticalResizeJob&);
    void (*median)(const MedianJob&);
    void (*blend)(const BlendJob&);
    void (*mirror)(const MirrorJob&);
    void (*reorder)(const ReorderJob&);
};

// The reference implementation: plain C++, every other table must give its bytes.
const PrimitiveKernels& PortableKernels();
// Tables of the vector levels; entries without a dedicated body hold the next lower one.
const PrimitiveKernels& Sse2Kernels();
const PrimitiveKernels& Ssse3Kernels();
const PrimitiveKernels& Avx2Kernels();

// The table chosen by SelectProcessorLevel.
const PrimitiveKernels& ActiveKernels();
// Installs any table; tests use it to run the reference through the public operations.
void InstallKernels(const PrimitiveKernels& kernels);

// Row bodies. Each level supplies its own; the shared line loops below call them, and the vector
// bodies hand their row edges and tails to the portable ones so that those bytes come from the
// very same code. Ranges are [first, end).
using SplitRowFn = void (*)(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG pairs);
using LerpRowFn = void (*)(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes);
using MedianRowFn = void (*)(const MedianJob& job, LONG line);
using BlendRowFn = void (*)(const BlendJob& job, LONG line);
using SwapRowsFn = void (*)(UCHAR* a, UCHAR* b, std::size_t bytes);
using ReverseRowFn = void (*)(UCHAR* row, LONG width);
using SwapReversedRowsFn = void (*)(UCHAR* top, UCHAR* bottom, LONG width);
using ReorderRowFn = void (*)(UCHAR* row, LONG width, const LONG order[4]);

struct MirrorRowFns {
    SwapRowsFn swapRows;
    ReverseRowFn reverseRow;
    SwapReversedRowsFn swapReversedRows;
};

void RunSplit(const SplitJob& job, SplitRowFn row);
void RunVerticalResize(const VerticalResizeJob& job, LerpRowFn row);
void RunMedian(const MedianJob& job, MedianRowFn rebuildRow);
void RunBlend(const BlendJob& job, BlendRowFn rebuildRow);
void RunMirror(const MirrorJob& job, const MirrorRowFns& rows);
void RunReorder(const ReorderJob& job, ReorderRowFn row);

void SplitPixelsPortable(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG first, LONG end);
void LerpBytesPortable(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t first,
                       std::size_t end);
void MedianPixelsPortable(const MedianJob& job, LONG line, LONG first, LONG end);
void BlendPixelsPortable(const BlendJob& job, LONG line, LONG first, LONG end);
void SwapBytesPortable(UCHAR* a, UCHAR* b, std::size_t first, std::size_t end);
void ReverseUnitsPortable(UCHAR* row, LONG first, LONG end, LONG width);
void SwapReversedUnitsPortable(UCHAR* top, UCHAR* bottom, LONG first, LONG end, LONG width);
void ReorderPixelsPortable(UCHAR* row, LONG first, LONG end, const LONG order[4]);

// Destination index k of a linear resize axis reads region indices index0 and index1 with
// `weight` (0..16383, 14-bit fraction) on index1.
struct AxisPoint {
    LONG index0;
    LONG index1;
    LONG weight;
};
AxisPoint LinearAxisPoint(LONG k, LONG regionLength, LONG dstLength);

// How a deinterlacer treats a line: rebuild it, copy it from the kept frame, or leave it alone.
enum class LineRole { Rebuild, Copy, Skip };
LineRole DeinterlaceLineRole(LONG line, LONG height, bool topField, bool copyField);

}  // namespace kv::processing
