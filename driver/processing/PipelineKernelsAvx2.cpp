// AVX2 bodies of the pipeline's row steps; tails go to the SSE2 bodies so that their bytes come
// from the same arithmetic.
#include <immintrin.h>

#include "driver/processing/PipelineKernels.h"

namespace kv::processing {

void LerpBytesAvx2(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    // a + ((b - a) w + 8192) >> 14, through the rounding multiply on 2 (b - a): the same bytes as
    // (a (16384 - w) + b w + 8192) >> 14.
    const __m256i w = _mm256_set1_epi16(static_cast<short>(weight));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i));
        const __m256i alo = _mm256_unpacklo_epi8(a, zero);
        const __m256i ahi = _mm256_unpackhi_epi8(a, zero);
        const __m256i dlo = _mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), alo);
        const __m256i dhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), ahi);
        const __m256i lo = _mm256_add_epi16(alo, _mm256_mulhrs_epi16(_mm256_add_epi16(dlo, dlo), w));
        const __m256i hi = _mm256_add_epi16(ahi, _mm256_mulhrs_epi16(_mm256_add_epi16(dhi, dhi), w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    LerpBytesSse2(row0 + i, row1 + i, weight, dst + i, bytes - i);
}

void MergeRowAvx2(const UCHAR* y, const UCHAR* u, const UCHAR* v, UCHAR* dst, std::size_t pairs) {
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        // Lanes: unpack works per 128-bit half, so the chroma pairs are spread over both halves
        // first and the luma halves line up with them.
        const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(u16, v16), _mm_unpacklo_epi8(u16, v16));
        const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 2 * i));
        const __m256i lo = _mm256_unpacklo_epi8(yy, uv);  // groups 0-3 | 8-11
        const __m256i hi = _mm256_unpackhi_epi8(yy, uv);  // groups 4-7 | 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    MergeRowSse2(y + 2 * i, u + i, v + i, dst + 4 * i, pairs - i);
}

}  // namespace kv::processing
