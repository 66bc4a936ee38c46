// Level 4 bodies (AVX2). This file alone is compiled for AVX2; it is reached only after the
// processor level check, so nothing here may run during start-up (no namespace-scope objects
// with dynamic initialisation).
#include <immintrin.h>

#include "driver/processing/PrimitiveKernels.h"

namespace kv::processing {

namespace {

using Index = VectorIndex;

// Unaligned 32-byte load and store, so rows and column offsets need no alignment.
__m256i Load(const UCHAR* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
}
void Store(UCHAR* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(static_cast<void*>(p)), v);
}

// The value is truncated to a byte, so 0xFF gives all-ones lanes and 235 stays 235.
__m256i Set8(int value) {
    return _mm256_set1_epi8(static_cast<char>(value));
}
__m256i Set16(LONG value) {
    return _mm256_set1_epi16(static_cast<short>(value));
}

// One of the two saturating differences is always zero, so their OR is |x - y|; x = 10, y = 30
// gives 0 | 20 = 20.
__m256i AbsDiff(__m256i x, __m256i y) {
    return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}

// mask ? x : y
__m256i Select(__m256i mask, __m256i x, __m256i y) {
    // blendv takes its second operand where the mask byte's top bit is set, hence y and x swapped.
    return _mm256_blendv_epi8(y, x, mask);
}

// In-lane order fix-up after a pack: 64-bit blocks 0, 2, 1, 3.
__m256i Unlace(__m256i x) {
    // packus(a, b) yields the 64-bit blocks a.lo, b.lo, a.hi, b.hi; 0xD8 picks blocks 0, 2, 1, 3,
    // giving a.lo, a.hi, b.lo, b.hi.
    return _mm256_permute4x64_epi64(x, 0xD8);
}

__m256i Reverse16(__m256i x) {
    // The shuffle reverses the eight 16-bit units inside each lane; 0x4E then swaps the lanes, so
    // all sixteen units come out reversed with each unit's two bytes kept in order.
    const __m256i mask = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
                                          13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, mask), 0x4E);
}

// Each step takes 32 pixel pairs (128 bytes, 4 per pair). Low bytes are Y (64 of them); high bytes
// alternate U and V. A second pack of those splits U (even bytes) from V (odd bytes), 32 each.
// Pairs from `done` on go to the portable loop.
void SplitRow(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG pairs) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const Index done = Vectors(0, pairs, 32, [&](Index i) {
        const UCHAR* s = src + 4 * i;
        const __m256i v0 = Load(s);
        const __m256i v1 = Load(s + 32);
        const __m256i v2 = Load(s + 64);
        const __m256i v3 = Load(s + 96);
        Store(y + 2 * i, Unlace(_mm256_packus_epi16(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low))));
        Store(y + 2 * i + 32,
              Unlace(_mm256_packus_epi16(_mm256_and_si256(v2, low), _mm256_and_si256(v3, low))));
        const __m256i c01 = Unlace(_mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8)));
        const __m256i c23 = Unlace(_mm256_packus_epi16(_mm256_srli_epi16(v2, 8), _mm256_srli_epi16(v3, 8)));
        Store(u + i, Unlace(_mm256_packus_epi16(_mm256_and_si256(c01, low), _mm256_and_si256(c23, low))));
        Store(v + i, Unlace(_mm256_packus_epi16(_mm256_srli_epi16(c01, 8), _mm256_srli_epi16(c23, 8))));
    });
    SplitPixelsPortable(src, y, u, v, static_cast<LONG>(done), pairs);
}

void LerpRow(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    // a + round((b - a) w / 2^14) with the rounding multiply on 2 (b - a): equal to
    // (a (16384 - w) + b w + 8192) >> 14 for every a, b and w.
    const __m256i w = Set16(weight);
    const __m256i zero = _mm256_setzero_si256();
    // Example: a = 100, b = 200, w = 8192: d = 100, mulhrs(200, 8192) = 50, result 150, as
    // (100·8192 + 200·8192 + 8192) >> 14 = 150. unpacklo/hi and packus both work per 128-bit lane,
    // so bytes return in order without a permute.
    auto lerp = [&w](__m256i a, __m256i b) {
        const __m256i d = _mm256_sub_epi16(b, a);
        return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_add_epi16(d, d), w));
    };
    const Index done = Vectors(0, static_cast<Index>(bytes), 32, [&](Index i) {
        const __m256i a = Load(row0 + i);
        const __m256i b = Load(row1 + i);
        const __m256i lo = lerp(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i hi = lerp(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
        Store(dst + i, _mm256_packus_epi16(lo, hi));
    });
    LerpBytesPortable(row0, row1, weight, dst, static_cast<std::size_t>(done), bytes);
}

// The candidate, or the rounded mean of the neighbours when both lie beyond `reach` on one side.
__m256i ClampToNeighbours(__m256i candidate, __m256i highest, __m256i lowest, __m256i mean, int reach) {
    // low saturates at 0 and high is capped at 235. far is nonzero only if both neighbours lie
    // below candidate - reach or both above candidate + reach. Example: candidate 100, reach 6,
    // neighbours 80 and 90: 94 - 90 = 4, so the mean 85 is taken.
    const __m256i low = _mm256_subs_epu8(candidate, Set8(reach));
    const __m256i high = _mm256_min_epu8(_mm256_adds_epu8(candidate, Set8(reach)), Set8(235));
    const __m256i far = _mm256_or_si256(_mm256_subs_epu8(low, highest), _mm256_subs_epu8(lowest, high));
    return Select(_mm256_cmpeq_epi8(far, _mm256_setzero_si256()), candidate, mean);
}

// The candidate is src[0]'s pixel. Eleven differences between src[1]'s pixel and above/below rows
// across the four frames decide whether it is still. Columns past the last full 32-byte block go
// to the portable loop.
void MedianRow(const MedianJob& job, LONG line) {
    const Index s = job.srcStep;
    const UCHAR* f3 = job.src[0] + line * s;
    const UCHAR* f2 = job.src[1] + line * s;
    const UCHAR* f1 = job.src[2] + line * s;
    const UCHAR* f0 = job.src[3] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    // |x - y| < T  <=>  |x - y| saturating-minus (T - 1) == 0, for T in 1..256; T <= 0: never still.
    const LONG t = job.threshold;
    // Example T = 12: limit 11, so a difference of 11 saturates to 0 (still) and 12 leaves 1. T
    // above 256 makes every difference pass. For T at or below 0, `allowed` is zero and no lane is
    // still.
    const __m256i limit = Set8(t > 256 ? 255 : (t < 1 ? 0 : t - 1));
    const __m256i allowed = t <= 0 ? _mm256_setzero_si256() : Set8(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const Index width = job.width;
    const bool extraClamp = job.extraClamp;
    const Index done = Vectors(0, width, 32, [&](Index j) {
        const __m256i candidate = Load(f3 + j);
        const __m256i f3up = Load(f3 + j - s);
        const __m256i f3down = Load(f3 + j + s);
        const __m256i up = Load(f2 + j - s);
        const __m256i down = Load(f2 + j + s);
        const __m256i f1up = Load(f1 + j - s);
        const __m256i f1down = Load(f1 + j + s);
        const __m256i f0up = Load(f0 + j - s);
        const __m256i f0down = Load(f0 + j + s);
        auto over = [&limit](__m256i x, __m256i y) { return _mm256_subs_epu8(AbsDiff(x, y), limit); };
        // Any nonzero byte in the OR means at least one pair differed by T or more.
        __m256i excess = over(Load(f2 + j), candidate);
        excess = _mm256_or_si256(excess, over(down, f3down));
        excess = _mm256_or_si256(excess, over(up, f3up));
        excess = _mm256_or_si256(excess, over(down, f1down));
        excess = _mm256_or_si256(excess, over(up, f1up));
        excess = _mm256_or_si256(excess, over(down, f0down));
        excess = _mm256_or_si256(excess, over(up, f0up));
        excess = _mm256_or_si256(excess, over(f3down, f1down));
        excess = _mm256_or_si256(excess, over(f3up, f1up));
        excess = _mm256_or_si256(excess, over(f1down, f0down));
        excess = _mm256_or_si256(excess, over(f1up, f0up));
        const __m256i still = _mm256_and_si256(_mm256_cmpeq_epi8(excess, zero), allowed);
        const __m256i highest = _mm256_max_epu8(up, down);
        const __m256i lowest = _mm256_min_epu8(up, down);
        // avg_epu8 rounds up: (up + down + 1) >> 1.
        const __m256i mean = _mm256_avg_epu8(up, down);
        const __m256i moving = ClampToNeighbours(candidate, highest, lowest, mean, 6);
        // Moving pixels are held within 6 of their vertical neighbours. Still pixels keep the
        // candidate, or get the looser reach of 30 with extraClamp.
        const __m256i resting =
            extraClamp ? ClampToNeighbours(candidate, highest, lowest, mean, 30) : candidate;
        Store(out + j, Select(still, resting, moving));
    });
    MedianPixelsPortable(job, line, static_cast<LONG>(done), job.width);
}

// The blend's per-state constants, broadcast once per row. With a state whose indices agree with
// its table, the median goes below the ramp, the edge value above it, and the ramp weight between.
struct BlendConstants {
    // The weight terms are doubled so that mulhi's >> 16 of ((K - M) << 7) · 2W equals (K - M) · W
    // >> 8.
    __m256i start16, base2, slope2;  // 16-bit lanes; the weight doubled for the multiply below
    // Clamped to 0..255 before the bias, so cmpgt_epi8 compares them with motion as unsigned
    // bytes.
    __m256i startBiased, endBiased;  // 8-bit lanes, biased by 0x80 for signed compares
    // All-ones when rampStart is above 255 (every motion counts as calm) or rampEnd is below 0
    // (every motion counts as steep).
    __m256i allCalm, allSteep;       // ramp ends beyond 0..255

    explicit BlendConstants(const BlendDeinterlacerState& state)
        : start16(Set16(state.rampStart)),
          base2(Set16(2 * state.rampBase)),
          slope2(Set16(2 * state.rampSlope)),
          startBiased(Set8((state.rampStart > 255 ? 255 : state.rampStart) ^ 0x80)),
          endBiased(Set8((state.rampEnd < 0 ? 0 : state.rampEnd) ^ 0x80)),
          allCalm(state.rampStart > 255 ? Set8(0xFF) : _mm256_setzero_si256()),
          allSteep(state.rampEnd < 0 ? Set8(0xFF) : _mm256_setzero_si256()) {}
};

// M + floor((K - M) W / 256) == (M (256 - W) + K W) >> 8; the multiply-high takes (K - M) << 7
// and 2 W, both within 16 bits.
__m256i RampBlend(__m256i motion, __m256i median, __m256i edge, const BlendConstants& k) {
    // Example M = 100, K = 200, W = 128: 100 << 7 = 12800, times 256 and shifted by 16 gives 50,
    // result 150. That matches (100·128 + 200·128) >> 8 = 150. The shift is arithmetic, so
    // negative K - M floors.
    const __m256i weight2 =
        _mm256_add_epi16(k.base2, _mm256_mullo_epi16(_mm256_sub_epi16(motion, k.start16), k.slope2));
    return _mm256_add_epi16(
        median, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(edge, median), 7), weight2));
}

void BlendRow(const BlendJob& job, LONG line) {
    const BlendDeinterlacerState& state = *job.state;
    // Without an exact ramp the whole row goes to the portable code.
    if (state.rampExact == FALSE) {
        BlendPixelsPortable(job, line, 0, job.width);
        return;
    }
    const Index s = job.srcStep;
    const UCHAR* prev = job.src[0] + line * s;
    const UCHAR* cur = job.src[1] + line * s;
    const UCHAR* next = job.src[2] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bias = Set8(0x80);
    const BlendConstants constants(state);
    const Index width = job.width;
    // Column 0 and the columns from `done` on are portable; the vector loop reads j - 1 and j + 1,
    // so it covers only 1 to width - 2.
    BlendPixelsPortable(job, line, 0, 1);
    const Index done = Vectors(1, width - 1, 32, [&](Index j) {
        const __m256i a = Load(cur + j - s);
        const __m256i b = Load(cur + j + s);
        const __m256i c = Load(cur + j);
        // Median of a, c, b: a = 10, c = 50, b = 30 gives max(10, min(50, 30)) = 30.
        const __m256i median =
            _mm256_max_epu8(_mm256_min_epu8(a, c), _mm256_min_epu8(_mm256_max_epu8(a, c), b));
        const __m256i m1 = _mm256_avg_epu8(AbsDiff(Load(prev + j - s), a), AbsDiff(Load(next + j - s), a));
        const __m256i m2 = _mm256_avg_epu8(AbsDiff(Load(prev + j + s), b), AbsDiff(Load(next + j + s), b));
        // Motion is the larger of two values: the rounded mean of prev/next differences on the
        // lines above and below, and the change of the centre pixel from prev.
        const __m256i motion = _mm256_max_epu8(_mm256_avg_epu8(m1, m2), AbsDiff(c, Load(prev + j)));
        const __m256i aboveLeft = Load(cur + j - s - 1);
        const __m256i aboveRight = Load(cur + j - s + 1);
        const __m256i belowLeft = Load(cur + j + s - 1);
        const __m256i belowRight = Load(cur + j + s + 1);
        // Differences biased by 0x80 so that signed compares order them as unsigned.
        const __m256i dA = _mm256_xor_si256(AbsDiff(aboveLeft, belowRight), bias);
        const __m256i dB = _mm256_xor_si256(AbsDiff(aboveRight, belowLeft), bias);
        const __m256i dV = _mm256_xor_si256(AbsDiff(a, b), bias);
        const __m256i vertical = _mm256_avg_epu8(a, b);
        const __m256i edgeA =
            Select(_mm256_cmpgt_epi8(dV, dA), _mm256_avg_epu8(aboveLeft, belowRight), vertical);
        const __m256i edgeB =
            Select(_mm256_cmpgt_epi8(dV, dB), _mm256_avg_epu8(aboveRight, belowLeft), vertical);
        // Each diagonal's mean replaces the vertical mean only where the vertical difference is
        // larger. The diagonal with the smaller difference is then chosen; ties go to edgeB.
        const __m256i edge = Select(_mm256_cmpgt_epi8(dB, dA), edgeA, edgeB);
        const __m256i lo = RampBlend(_mm256_unpacklo_epi8(motion, zero), _mm256_unpacklo_epi8(median, zero),
                                     _mm256_unpacklo_epi8(edge, zero), constants);
        const __m256i hi = RampBlend(_mm256_unpackhi_epi8(motion, zero), _mm256_unpackhi_epi8(median, zero),
                                     _mm256_unpackhi_epi8(edge, zero), constants);
        // Lanes outside the ramp hold garbage here and are replaced just below.
        const __m256i mixed = _mm256_packus_epi16(lo, hi);
        const __m256i motionBiased = _mm256_xor_si256(motion, bias);
        const __m256i calm =
            _mm256_or_si256(_mm256_cmpgt_epi8(constants.startBiased, motionBiased), constants.allCalm);
        const __m256i steep =
            _mm256_or_si256(_mm256_cmpgt_epi8(motionBiased, constants.endBiased), constants.allSteep);
        // Calm (motion below rampStart) wins over steep (motion above rampEnd). Calm lanes take
        // the median, steep ones the edge, and the rest the ramp mix.
        Store(out + j, Select(calm, median, Select(steep, edge, mixed)));
    });
    BlendPixelsPortable(job, line, static_cast<LONG>(done), job.width);
}

// 32 bytes per step; bytes from i on are swapped by the portable loop.
void SwapRows(UCHAR* a, UCHAR* b, std::size_t bytes) {
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i x = Load(a + i);
        Store(a + i, Load(b + i));
        Store(b + i, x);
    }
    SwapBytesPortable(a, b, i, bytes);
}

// width counts 16-bit units. Each step swaps the reversed 16 units at the left end with those at
// the right end while at least 32 units remain between them. Example width 40: one step, then
// units from 16 go to the portable code.
void ReverseRow(UCHAR* row, LONG width) {
    Index left = 0;
    Index right = width;
    for (; right - left >= 32; left += 16, right -= 16) {
        const __m256i x = Load(row + 2 * left);
        const __m256i y = Load(row + 2 * (right - 16));
        Store(row + 2 * left, Reverse16(y));
        Store(row + 2 * (right - 16), Reverse16(x));
    }
    ReverseUnitsPortable(row, static_cast<LONG>(left), width / 2, width);
}

// Top's units i..i+15 go reversed to bottom's mirrored position width - 16 - i, and back, so each
// row ends as the other row reversed.
void SwapReversedRows(UCHAR* top, UCHAR* bottom, LONG width) {
    Index i = 0;
    for (; i + 16 <= width; i += 16) {
        UCHAR* lower = bottom + 2 * (width - 16 - i);
        const __m256i x = Load(top + 2 * i);
        Store(top + 2 * i, Reverse16(Load(lower)));
        Store(lower, Reverse16(x));
    }
    SwapReversedUnitsPortable(top, bottom, static_cast<LONG>(i), width, width);
}

void ReorderRow(UCHAR* row, LONG width, const LONG order[4]) {
    alignas(32) char pattern[32];
    // Every 4-byte group takes its bytes in the order given by `order`; those indices must be 0 to
    // 3 to stay inside the group. p % 4 is used because groups 4 to 7 sit in the upper lane, where
    // pshufb again counts from 0.
    for (int p = 0; p < 8; ++p) {
        for (int k = 0; k < 4; ++k) {
            // pshufb indexes within each 128-bit lane
            pattern[4 * p + k] = static_cast<char>(4 * (p % 4) + order[k]);
        }
    }
    // Aligned load is valid because of the alignas(32) buffer.
    const __m256i mask = _mm256_load_si256(static_cast<const __m256i*>(static_cast<const void*>(pattern)));
    Index i = 0;
    // Eight 4-byte groups per step; the tail is portable.
    for (; i + 8 <= width; i += 8) {
        Store(row + 4 * i, _mm256_shuffle_epi8(Load(row + 4 * i), mask));
    }
    ReorderPixelsPortable(row, static_cast<LONG>(i), width, order);
}

// Each entry hands its row body to the shared Run driver, which walks the job's rows.
void Split(const SplitJob& job) {
    RunSplit(job, SplitRow);
}
void VerticalResize(const VerticalResizeJob& job) {
    RunVerticalResize(job, LerpRow);
}
void Median(const MedianJob& job) {
    RunMedian(job, MedianRow);
}
void Blend(const BlendJob& job) {
    RunBlend(job, BlendRow);
}
void Mirror(const MirrorJob& job) {
    RunMirror(job, {SwapRows, ReverseRow, SwapReversedRows});
}
void Reorder(const ReorderJob& job) {
    RunReorder(job, ReorderRow);
}

}  // namespace

const PrimitiveKernels& Avx2Kernels() {
    // A function-local static is built on the first call, not during start-up, as this file's rule
    // requires.
    static const PrimitiveKernels kernels{
        .name = "avx2",
        .split = Split,
        .verticalResize = VerticalResize,
        .median = Median,
        .blend = Blend,
        .mirror = Mirror,
        .reorder = Reorder,
    };
    return kernels;
}

}  // namespace kv::processing
