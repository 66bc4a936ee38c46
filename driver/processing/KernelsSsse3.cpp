// Level 2 and 3 bodies (SSSE3): byte shuffles for reorder and mirror, rounding multiplies for the
// resize. The other operations keep their SSE2 bodies.
#include <tmmintrin.h>

#include "driver/processing/PrimitiveKernels.h"

namespace kv::processing {

namespace {

using Index = VectorIndex;

__m128i Load(const UCHAR* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p)));
}
void Store(UCHAR* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(static_cast<void*>(p)), v);
}

__m128i ReverseUnitsMask() {
    // Bytes are taken in pairs from the end, 14 15, 12 13, and so on, which reverses the eight
    // 16-bit units and keeps byte order within each, matching Reverse16.
    return _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
}

void LerpRow(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    // a + round((b - a) w / 2^14), the rounding multiply taking 2 (b - a): equal to
    // (a (16384 - w) + b w + 8192) >> 14 for every a, b and w.
    const __m128i w = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i zero = _mm_setzero_si128();
    auto lerp = [&w](__m128i a, __m128i b) {
        const __m128i d = _mm_sub_epi16(b, a);
        // The rounding multiply computes (x w + 2^14) >> 15; with x = 2d this is (d w + 2^13) >>
        // 14. For a = 10, b = 21, w = 8192: d = 11, (22 * 8192 + 16384) >> 15 = 6, giving 16 as in
        // the SSE2 body.
        return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_add_epi16(d, d), w));
    };
    const Index done = Vectors(0, static_cast<Index>(bytes), 16, [&](Index i) {
        const __m128i a = Load(row0 + i);
        const __m128i b = Load(row1 + i);
        const __m128i lo = lerp(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = lerp(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        Store(dst + i, _mm_packus_epi16(lo, hi));
    });
    LerpBytesPortable(row0, row1, weight, dst, static_cast<std::size_t>(done), bytes);
}

void SwapRows(UCHAR* a, UCHAR* b, std::size_t bytes) {
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = Load(a + i);
        Store(a + i, Load(b + i));
        Store(b + i, x);
    }
    SwapBytesPortable(a, b, i, bytes);
}

void ReverseRow(UCHAR* row, LONG width) {
    const __m128i mask = ReverseUnitsMask();
    Index left = 0;
    Index right = width;
    for (; right - left >= 16; left += 8, right -= 8) {
        const __m128i x = Load(row + 2 * left);
        const __m128i y = Load(row + 2 * (right - 8));
        Store(row + 2 * left, _mm_shuffle_epi8(y, mask));
        Store(row + 2 * (right - 8), _mm_shuffle_epi8(x, mask));
    }
    ReverseUnitsPortable(row, static_cast<LONG>(left), width / 2, width);
}

void SwapReversedRows(UCHAR* top, UCHAR* bottom, LONG width) {
    const __m128i mask = ReverseUnitsMask();
    Index i = 0;
    for (; i + 8 <= width; i += 8) {
        UCHAR* lower = bottom + 2 * (width - 8 - i);
        const __m128i x = Load(top + 2 * i);
        Store(top + 2 * i, _mm_shuffle_epi8(Load(lower), mask));
        Store(lower, _mm_shuffle_epi8(x, mask));
    }
    SwapReversedUnitsPortable(top, bottom, static_cast<LONG>(i), width, width);
}

void ReorderRow(UCHAR* row, LONG width, const LONG order[4]) {
    alignas(16) char pattern[16];
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 4; ++k) {
            // Pattern byte 4p + k selects byte 4p + order[k], so each of the four pixels in a
            // vector takes its byte k from its own byte order[k].
            pattern[4 * p + k] = static_cast<char>(4 * p + order[k]);
        }
    }
    // alignas(16) on the pattern is what allows the aligned load here.
    const __m128i mask = _mm_load_si128(static_cast<const __m128i*>(static_cast<const void*>(pattern)));
    Index i = 0;
    for (; i + 4 <= width; i += 4) {
        Store(row + 4 * i, _mm_shuffle_epi8(Load(row + 4 * i), mask));
    }
    ReorderPixelsPortable(row, static_cast<LONG>(i), width, order);
}

void VerticalResize(const VerticalResizeJob& job) {
    RunVerticalResize(job, LerpRow);
}
void Reorder(const ReorderJob& job) {
    RunReorder(job, ReorderRow);
}
void Mirror(const MirrorJob& job) {
    RunMirror(job, {SwapRows, ReverseRow, SwapReversedRows});
}

}  // namespace

const PrimitiveKernels& Ssse3Kernels() {
    static const PrimitiveKernels kernels = [] {
        // The SSE2 table is copied first, so entries not overwritten here keep their SSE2 bodies.
        PrimitiveKernels k = Sse2Kernels();
        k.name = "ssse3";
        k.verticalResize = VerticalResize;
        k.mirror = Mirror;
        k.reorder = Reorder;
        return k;
    }();
    return kernels;
}

}  // namespace kv::processing
