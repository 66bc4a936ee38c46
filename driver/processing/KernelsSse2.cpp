// Level 0 and 1 bodies (SSE2, the x86-64 baseline). Every body works on whole vectors and hands
// row edges and tails to the portable code.
#include <emmintrin.h>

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

// Saturating subtraction both ways leaves one side zero and the other |x - y|, so OR joins them: x
// = 10, y = 30 gives 0 | 20 = 20.
__m128i AbsDiff(__m128i x, __m128i y) {
    return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}

// mask ? x : y
__m128i Select(__m128i mask, __m128i x, __m128i y) {
    // Mask lanes must be all ones or all zeros per bit, as the compare results passed in here are;
    // a mixed mask would merge bits of x and y.
    return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

// x < y for unsigned bytes.
__m128i LessU8(__m128i x, __m128i y) {
    // Flipping the top bit maps unsigned 0..255 onto signed -128..127 in the same order, so the
    // signed compare gives the unsigned answer: x = 200, y = 10 become 72 and -118, and -118 > 72
    // is false.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    return _mm_cmpgt_epi8(_mm_xor_si128(y, bias), _mm_xor_si128(x, bias));
}

__m128i Reverse16(__m128i x) {
    // Reversing the four dwords and then swapping the 16-bit halves inside each dword reverses all
    // eight 16-bit units; the two bytes of each unit keep their order.
    x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
}

void SplitRow(const UCHAR* src, UCHAR* y, UCHAR* u, UCHAR* v, LONG pairs) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Each step takes 16 pairs, 64 source bytes, and writes 32 luma bytes and 16 bytes to each
    // chroma plane; `done` is the pair where the portable tail starts.
    const Index done = Vectors(0, pairs, 16, [&](Index i) {
        const UCHAR* s = src + 4 * i;
        const __m128i v0 = Load(s);
        const __m128i v1 = Load(s + 16);
        const __m128i v2 = Load(s + 32);
        const __m128i v3 = Load(s + 48);
        // Masking with 0x00FF keeps bytes 0 and 2 of each group as 16-bit values up to 255, so the
        // unsigned pack never saturates.
        Store(y + 2 * i, _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        Store(y + 2 * i + 16, _mm_packus_epi16(_mm_and_si128(v2, low), _mm_and_si128(v3, low)));
        // Shifting each lane right by 8 keeps bytes 1 and 3, so c01 and c23 hold chroma bytes
        // alternating plane 1, plane 2; the mask and shift below separate them.
        const __m128i c01 = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        const __m128i c23 = _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
        Store(u + i, _mm_packus_epi16(_mm_and_si128(c01, low), _mm_and_si128(c23, low)));
        Store(v + i, _mm_packus_epi16(_mm_srli_epi16(c01, 8), _mm_srli_epi16(c23, 8)));
    });
    SplitPixelsPortable(src, y, u, v, static_cast<LONG>(done), pairs);
}

void LerpRow(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    // (a, b) pairs against (16384 - w, w): one madd gives a (16384 - w) + b w per pixel.
    const ULONG pair = (static_cast<ULONG>(weight) << 16) | static_cast<ULONG>(16384 - weight);
    const __m128i w = _mm_set1_epi32(static_cast<int>(pair));
    // Adding 8192, half of 2^14, before the shift rounds to nearest: a = 10, b = 21, w = 8192
    // gives 253952 + 8192 = 262144, and >> 14 gives 16.
    const __m128i round = _mm_set1_epi32(8192);
    const __m128i zero = _mm_setzero_si128();
    auto lerp = [&](__m128i pairs) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), round), 14);
    };
    const Index done = Vectors(0, static_cast<Index>(bytes), 16, [&](Index i) {
        const __m128i a = Load(row0 + i);
        const __m128i b = Load(row1 + i);
        // Interleaving gives a, b byte pairs; unpacking against zero below widens each pair to two
        // 16-bit values in one 32-bit lane for the madd.
        const __m128i lo = _mm_unpacklo_epi8(a, b);
        const __m128i hi = _mm_unpackhi_epi8(a, b);
        // For weights in 0..16384 every result is within 0..255, so neither pack saturates.
        const __m128i r0 =
            _mm_packs_epi32(lerp(_mm_unpacklo_epi8(lo, zero)), lerp(_mm_unpackhi_epi8(lo, zero)));
        const __m128i r1 =
            _mm_packs_epi32(lerp(_mm_unpacklo_epi8(hi, zero)), lerp(_mm_unpackhi_epi8(hi, zero)));
        Store(dst + i, _mm_packus_epi16(r0, r1));
    });
    LerpBytesPortable(row0, row1, weight, dst, static_cast<std::size_t>(done), bytes);
}

// The candidate, or the rounded mean of the neighbours when both lie beyond `reach` on one side.
__m128i ClampToNeighbours(__m128i candidate, __m128i highest, __m128i lowest, __m128i mean, int reach) {
    // The window [candidate - reach, candidate + reach] saturates at 0 and is capped at 235 on
    // top.
    const __m128i low = _mm_subs_epu8(candidate, _mm_set1_epi8(static_cast<char>(reach)));
    const __m128i high = _mm_min_epu8(_mm_adds_epu8(candidate, _mm_set1_epi8(static_cast<char>(reach))),
                                      _mm_set1_epi8(static_cast<char>(235)));
    // highest < low, or lowest > high
    const __m128i far = _mm_or_si128(_mm_subs_epu8(low, highest), _mm_subs_epu8(lowest, high));
    return Select(_mm_cmpeq_epi8(far, _mm_setzero_si128()), candidate, mean);
}

void MedianRow(const MedianJob& job, LONG line) {
    const Index s = job.srcStep;
    const UCHAR* f3 = job.src[0] + line * s;
    const UCHAR* f2 = job.src[1] + line * s;
    const UCHAR* f1 = job.src[2] + line * s;
    const UCHAR* f0 = job.src[3] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    // |x - y| < T  <=>  |x - y| saturating-minus (T - 1) == 0, for T in 1..256; T <= 0: never still.
    const LONG t = job.threshold;
    // Example: T = 10 gives limit 9; a difference of 9 saturates to 0 and counts as still, while
    // 10 leaves 1. T above 256 gives 255, so every difference passes.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(t > 256 ? 255 : (t < 1 ? 0 : t - 1)));
    // A zero mask marks no pixel as still when the threshold is not positive, whatever the
    // differences.
    const __m128i allowed = t <= 0 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    const Index done = Vectors(0, job.width, 16, [&](Index j) {
        const __m128i candidate = Load(f3 + j);
        // These loads read the rows one step above and below `line` in each frame, so `line` needs
        // a valid row on both sides.
        const __m128i f3up = Load(f3 + j - s);
        const __m128i f3down = Load(f3 + j + s);
        const __m128i up = Load(f2 + j - s);
        const __m128i down = Load(f2 + j + s);
        const __m128i f1up = Load(f1 + j - s);
        const __m128i f1down = Load(f1 + j + s);
        const __m128i f0up = Load(f0 + j - s);
        const __m128i f0down = Load(f0 + j + s);
        auto over = [&limit](__m128i x, __m128i y) { return _mm_subs_epu8(AbsDiff(x, y), limit); };
        // Any nonzero byte marks a difference at or above the threshold; OR-ing the eleven
        // comparisons leaves zero only where all of them pass.
        __m128i excess = over(Load(f2 + j), candidate);
        excess = _mm_or_si128(excess, over(down, f3down));
        excess = _mm_or_si128(excess, over(up, f3up));
        excess = _mm_or_si128(excess, over(down, f1down));
        excess = _mm_or_si128(excess, over(up, f1up));
        excess = _mm_or_si128(excess, over(down, f0down));
        excess = _mm_or_si128(excess, over(up, f0up));
        excess = _mm_or_si128(excess, over(f3down, f1down));
        excess = _mm_or_si128(excess, over(f3up, f1up));
        excess = _mm_or_si128(excess, over(f1down, f0down));
        excess = _mm_or_si128(excess, over(f1up, f0up));
        const __m128i still = _mm_and_si128(_mm_cmpeq_epi8(excess, zero), allowed);
        const __m128i highest = _mm_max_epu8(up, down);
        const __m128i lowest = _mm_min_epu8(up, down);
        // The unsigned byte average rounds up, (up + down + 1) >> 1.
        const __m128i mean = _mm_avg_epu8(up, down);
        // Moving pixels use the narrow window of 6; still pixels keep the candidate unless
        // extraClamp asks for the wider window of 30.
        const __m128i moving = ClampToNeighbours(candidate, highest, lowest, mean, 6);
        const __m128i resting =
            job.extraClamp ? ClampToNeighbours(candidate, highest, lowest, mean, 30) : candidate;
        Store(out + j, Select(still, resting, moving));
    });
    MedianPixelsPortable(job, line, static_cast<LONG>(done), job.width);
}

// Eight 16-bit lanes of the blend: median / edge value / table weight chosen by motion.
__m128i BlendLanes(__m128i motion, __m128i median, __m128i edge, const BlendDeinterlacerState& state) {
    // The 16-bit multiply keeps only low bits, but a ramp value is kept only for lanes between
    // rampStart and rampEnd; the mask and select below replace it elsewhere.
    const __m128i start = _mm_set1_epi16(static_cast<short>(state.rampStart));
    const __m128i ramp = _mm_add_epi16(
        _mm_set1_epi16(static_cast<short>(state.rampBase)),
        _mm_mullo_epi16(_mm_sub_epi16(motion, start), _mm_set1_epi16(static_cast<short>(state.rampSlope))));
    __m128i weight = _mm_andnot_si128(_mm_cmplt_epi16(motion, start), ramp);
    weight = Select(_mm_cmpgt_epi16(motion, _mm_set1_epi16(static_cast<short>(state.rampEnd))),
                    _mm_set1_epi16(256), weight);
    // median (256 - w) + edge w is at most 255 * 256 = 65280, which fits unsigned 16 bits, so a
    // logical shift is needed rather than an arithmetic one. Median 100, edge 200, w = 64 gives
    // (19200 + 12800) >> 8 = 125.
    const __m128i mixed =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(median, _mm_sub_epi16(_mm_set1_epi16(256), weight)),
                                     _mm_mullo_epi16(edge, weight)),
                       8);
    const __m128i steep = _mm_cmpgt_epi16(motion, _mm_set1_epi16(static_cast<short>(state.upperIndex)));
    const __m128i calm = _mm_cmplt_epi16(motion, _mm_set1_epi16(static_cast<short>(state.lowerIndex)));
    // A calm lane takes the median even if it also exceeds upperIndex.
    return Select(calm, median, Select(steep, edge, mixed));
}

void BlendRow(const BlendJob& job, LONG line) {
    const BlendDeinterlacerState& state = *job.state;
    // When the closed form does not match the table, the whole row goes to the portable code.
    if (state.rampExact == FALSE) {
        BlendPixelsPortable(job, line, 0, job.width);
        return;
    }
    const Index s = job.srcStep;
    const UCHAR* prev = job.src[0] + line * s;
    const UCHAR* cur = job.src[1] + line * s;
    const UCHAR* next = job.src[2] + line * s;
    UCHAR* out = job.dst + line * job.dstStep;
    const __m128i zero = _mm_setzero_si128();
    // Pixel 0 and the last pixel go to the portable code because the diagonal loads read one byte
    // left and right of j.
    BlendPixelsPortable(job, line, 0, 1);
    const Index done = Vectors(1, job.width - 1, 16, [&](Index j) {
        const __m128i a = Load(cur + j - s);
        const __m128i b = Load(cur + j + s);
        const __m128i c = Load(cur + j);
        // Median of three: a = 10, c = 50, b = 30 gives max(min(10, 50), min(50, 30)) = max(10,
        // 30) = 30.
        const __m128i median = _mm_max_epu8(_mm_min_epu8(a, c), _mm_min_epu8(_mm_max_epu8(a, c), b));
        const __m128i m1 = _mm_avg_epu8(AbsDiff(Load(prev + j - s), a), AbsDiff(Load(next + j - s), a));
        const __m128i m2 = _mm_avg_epu8(AbsDiff(Load(prev + j + s), b), AbsDiff(Load(next + j + s), b));
        const __m128i motion = _mm_max_epu8(_mm_avg_epu8(m1, m2), AbsDiff(c, Load(prev + j)));
        const __m128i aboveLeft = Load(cur + j - s - 1);
        const __m128i aboveRight = Load(cur + j - s + 1);
        const __m128i belowLeft = Load(cur + j + s - 1);
        const __m128i belowRight = Load(cur + j + s + 1);
        const __m128i dA = AbsDiff(aboveLeft, belowRight);
        const __m128i dB = AbsDiff(aboveRight, belowLeft);
        const __m128i dV = AbsDiff(a, b);
        const __m128i vertical = _mm_avg_epu8(a, b);
        // A diagonal replaces the vertical average only where its difference is strictly smaller;
        // ties between the two diagonals go to edgeB.
        const __m128i edgeA = Select(LessU8(dA, dV), _mm_avg_epu8(aboveLeft, belowRight), vertical);
        const __m128i edgeB = Select(LessU8(dB, dV), _mm_avg_epu8(aboveRight, belowLeft), vertical);
        const __m128i edge = Select(LessU8(dA, dB), edgeA, edgeB);
        // Widening to 16 bits is needed because weights reach 256 and the products exceed a byte.
        const __m128i lo = BlendLanes(_mm_unpacklo_epi8(motion, zero), _mm_unpacklo_epi8(median, zero),
                                      _mm_unpacklo_epi8(edge, zero), state);
        const __m128i hi = BlendLanes(_mm_unpackhi_epi8(motion, zero), _mm_unpackhi_epi8(median, zero),
                                      _mm_unpackhi_epi8(edge, zero), state);
        Store(out + j, _mm_packus_epi16(lo, hi));
    });
    BlendPixelsPortable(job, line, static_cast<LONG>(done), job.width);
}

void SwapRows(UCHAR* a, UCHAR* b, std::size_t bytes) {
    std::size_t i = 0;
    // Whole 16-byte blocks are swapped here; the remaining bytes from i on go to the portable
    // swap.
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = Load(a + i);
        Store(a + i, Load(b + i));
        Store(b + i, x);
    }
    SwapBytesPortable(a, b, i, bytes);
}

void ReverseRow(UCHAR* row, LONG width) {
    Index left = 0;
    Index right = width;
    // Width counts 16-bit units; each step swaps eight units from each end, reversed. The loop
    // stops before the blocks could overlap: width 40 runs with left = 0 and 8, stops at left 16
    // and right 24, and leaves units 16..23 to the portable code.
    for (; right - left >= 16; left += 8, right -= 8) {
        const __m128i x = Load(row + 2 * left);
        const __m128i y = Load(row + 2 * (right - 8));
        Store(row + 2 * left, Reverse16(y));
        Store(row + 2 * (right - 8), Reverse16(x));
    }
    ReverseUnitsPortable(row, static_cast<LONG>(left), width / 2, width);
}

void SwapReversedRows(UCHAR* top, UCHAR* bottom, LONG width) {
    Index i = 0;
    // Top units i..i+7 trade places with bottom units width - 8 - i .. width - 1 - i, each block
    // reversed, so each row ends as the other row mirrored.
    for (; i + 8 <= width; i += 8) {
        UCHAR* lower = bottom + 2 * (width - 8 - i);
        const __m128i x = Load(top + 2 * i);
        Store(top + 2 * i, Reverse16(Load(lower)));
        Store(lower, Reverse16(x));
    }
    SwapReversedUnitsPortable(top, bottom, static_cast<LONG>(i), width, width);
}

void ReorderRow(UCHAR* row, LONG width, const LONG order[4]) {
    // Byte k of each pixel = byte order[k]: shift it down, mask it, shift it into place.
    const __m128i mask = _mm_set1_epi32(0xFF);
    __m128i from[4];
    __m128i to[4];
    for (int k = 0; k < 4; ++k) {
        // The shift intrinsics take their count from the low 64 bits of a vector; a pixel's byte k
        // sits at bit 8k of its 32-bit lane.
        from[k] = _mm_cvtsi32_si128(8 * order[k]);
        to[k] = _mm_cvtsi32_si128(8 * k);
    }
    Index i = 0;
    for (; i + 4 <= width; i += 4) {
        const __m128i x = Load(row + 4 * i);
        __m128i r = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            // Example: order[0] = 2 shifts the pixel right by 16, masks byte 2 and leaves it at
            // bit 0 as the new byte 0.
            r = _mm_or_si128(r, _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(x, from[k]), mask), to[k]));
        }
        Store(row + 4 * i, r);
    }
    ReorderPixelsPortable(row, static_cast<LONG>(i), width, order);
}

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

const PrimitiveKernels& Sse2Kernels() {
    // The table is built on the first call and the same object is returned every time.
    static const PrimitiveKernels kernels{
        .name = "sse2",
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
