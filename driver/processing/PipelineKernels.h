// Row bodies of the frame pipeline's own steps, per processor level: the vertical interpolation
// of the field-interpolation deinterlacer and the rebuild of YUY2 from planes. Every level gives
// the same bytes; the wider bodies are compiled in their own translation units with their own
// instruction-set flags, so this header holds no inline function.
#pragma once

#include <cstddef>

#include "platform/kernel/NtTypes.h"

namespace kv::processing {

// dst = (row0 x (16384 - weight) + row1 x weight + 8192) >> 14 per byte, weight 0..16383: the
// linear resize's row interpolation.
using LerpBytesFn = void (*)(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst,
                             std::size_t bytes);
// One row of Y Cb Y Cr from a full-width luma row and two half-width chroma rows.
using MergeRowFn = void (*)(const UCHAR* y, const UCHAR* u, const UCHAR* v, UCHAR* dst, std::size_t pairs);

void LerpBytesSse2(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes);
void MergeRowSse2(const UCHAR* y, const UCHAR* u, const UCHAR* v, UCHAR* dst, std::size_t pairs);
void LerpBytesAvx2(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes);
void MergeRowAvx2(const UCHAR* y, const UCHAR* u, const UCHAR* v, UCHAR* dst, std::size_t pairs);

// The bodies of the processor level in use (CurrentProcessorLevel).
LerpBytesFn ActiveLerpBytes();
MergeRowFn ActiveMergeRow();

}  // namespace kv::processing
