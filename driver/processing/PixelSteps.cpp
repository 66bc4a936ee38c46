/*
 * Carries out the pipeline's pixel steps on YUY2 pictures: blank fill, plain and cache-bypassing
 * line copies, the small-size downscale, plane merging, in-place field interpolation and
 * mirroring. The SSE2 row bodies for interpolation and merging are also defined here.
 * ActiveLerpBytes and ActiveMergeRow pick the AVX2 or SSE2 body on every call from
 * CurrentProcessorLevel(). MirrorPicture reads channel 0's mirror properties from the device,
 * mirrors through Mirror16InPlace, and then restores chroma order through ReorderChannels4InPlace.
 */
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PipelineKernels.h"
#include "driver/processing/PipelineSteps.h"
#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ProcessorLevel.h"

namespace {

// (a >> 1) + (b >> 1) per byte, 8 bytes at a time: each halved before the sum, no rounding.
void AverageLines(const UCHAR* a, const UCHAR* b, UCHAR* dst, ULONG bytes) {
    // The 16-bit shift moves the low bit of each high byte into bit 7 of the low byte, and the
    // 0x7F mask clears it, so each byte ends up as x >> 1. Two such halves are at most 127 + 127 =
    // 254, so the byte add cannot wrap.
    const __m128i low7 = _mm_set1_epi8(0x7F);
    ULONG i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i ha = _mm_and_si128(_mm_srli_epi16(va, 1), low7);
        const __m128i hb = _mm_and_si128(_mm_srli_epi16(vb, 1), low7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(ha, hb));
    }
    // Bytes past the last full 16 go through the same arithmetic in scalar form.
    for (; i < bytes; ++i) {
        dst[i] = static_cast<UCHAR>((a[i] >> 1) + (b[i] >> 1));
    }
}

void AverageVertical(const UCHAR* field, ULONG fieldLines, ULONG lineLength, ULONG step,
                     const YUY2_PICTURE& out) {
    // The length is the shorter of the source line and the output line, rounded down to 8 bytes:
    // min(360, 2 x 176) = 352 stays 352, while 2 x 170 = 340 becomes 336.
    const ULONG bytes = std::min(lineLength, out.nWidth * 2) & ~7u;
    for (ULONG k = 0; k < out.nHeight; ++k) {
        const ULONG first = step == 4 ? 4 * k : 2 * k;
        const ULONG second = step == 4 ? 4 * k + 2 : 2 * k + 1;
        // Once the second line lies past the field, this output line and every later one are left
        // unwritten.
        if (second >= fieldLines) {
            break;
        }
        AverageLines(field + ULONGLONG{first} * lineLength, field + ULONGLONG{second} * lineLength,
                     out.pData + ULONGLONG{k} * out.nPitch, bytes);
    }
}

// Every `group` macropixels of a line become one: each output byte the mean of `group` samples.
void AverageHorizontal(const UCHAR* field, ULONG fieldLines, ULONG lineLength, ULONG group,
                       const YUY2_PICTURE& out) {
    // Output lines are placed outLine bytes apart rather than nPitch apart. DownscaleSmall only
    // picks this path when lineLength is 2 x group x (nPitch / 2), so the two agree whenever
    // nPitch is even.
    const ULONG outLine = lineLength / group;
    const ULONG lines = std::min(fieldLines, out.nHeight);
    // For a group of 2, each output luma sums 2 samples (q[0] + q[2] of one macropixel) and each
    // chroma sums 2. For a group of 4, both sum 4. That makes the shift 1 or 2, a truncating mean.
    const ULONG shift = group == 2 ? 1 : 2;
    for (ULONG r = 0; r < lines; ++r) {
        const UCHAR* s = field + ULONGLONG{r} * lineLength;
        UCHAR* d = out.pData + ULONGLONG{r} * outLine;
        // Each 4-byte output macropixel takes 4 x group input bytes. A partial group at the end of
        // the line is skipped.
        for (ULONG o = 0; o + 4 <= outLine; o += 4, s += 4 * group) {
            ULONG y0 = 0, u = 0, y1 = 0, v = 0;
            for (ULONG m = 0; m < group; ++m) {
                // The first output luma from the first half of the macropixels, the second from
                // the second half; every macropixel's chroma counts.
                const UCHAR* q = s + 4 * m;
                if (m < group / 2) {
                    y0 += ULONG{q[0]} + q[2];
                } else {
                    y1 += ULONG{q[0]} + q[2];
                }
                u += q[1];
                v += q[3];
            }
            d[0] = static_cast<UCHAR>(y0 >> shift);
            d[1] = static_cast<UCHAR>(u >> shift);
            d[2] = static_cast<UCHAR>(y1 >> shift);
            d[3] = static_cast<UCHAR>(v >> shift);
        }
    }
}

}  // namespace

// The tail picks bytes by i & 1, so the 0x00 0x80 pattern stays in step with p. An odd byte count
// ends on 0x00.
void FillBlank(UCHAR* p, ULONG bytes) {
    static constexpr UCHAR kPair[16] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80,
                                        0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
    ULONG i = 0;
    for (; i + 16 <= bytes; i += 16) {
        std::memcpy(p + i, kPair, 16);
    }
    for (; i < bytes; ++i) {
        p[i] = kPair[i & 1];
    }
}

// Offsets are formed in 64 bits, so r x pitch cannot wrap on tall pictures.
void CopyLines(const UCHAR* src, ULONG srcPitch, UCHAR* dst, ULONG dstPitch, ULONG lines, ULONG bytes) {
    for (ULONG r = 0; r < lines; ++r) {
        std::memcpy(dst + ULONGLONG{r} * dstPitch, src + ULONGLONG{r} * srcPitch, bytes);
    }
}

void StreamLines(const UCHAR* src, ULONG srcPitch, UCHAR* dst, ULONG dstPitch, ULONG lines, ULONG bytes) {
    // Lines the stores can stream only when every one starts 16-byte aligned.
    if (((reinterpret_cast<ULONG_PTR>(dst) | dstPitch) & 15) != 0) {
        // The streaming store needs a 16-byte-aligned address. If either the base or the pitch is
        // off that alignment, the whole copy takes ordinary stores instead.
        CopyLines(src, srcPitch, dst, dstPitch, lines, bytes);
        return;
    }
    // Each line's remainder beyond a multiple of 16 bytes goes through memcpy with ordinary
    // stores.
    const ULONG vectorBytes = bytes & ~15u;
    for (ULONG r = 0; r < lines; ++r) {
        const UCHAR* s = src + ULONGLONG{r} * srcPitch;
        UCHAR* d = dst + ULONGLONG{r} * dstPitch;
        for (ULONG i = 0; i < vectorBytes; i += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        }
        std::memcpy(d + vectorBytes, s + vectorBytes, bytes - vectorBytes);
    }
    // Streaming stores are weakly ordered. The fence makes them globally visible before any store
    // that follows the call.
    _mm_sfence();
}

void DownscaleSmall(const UCHAR* field, ULONG fieldLines, ULONG lineLength, ULONG fieldBytes,
                    const YUY2_PICTURE& out) {
    // A zero line length would divide by zero in the clamp below. A zero output height has nothing
    // to write.
    if (lineLength == 0 || out.nHeight == 0) {
        return;
    }
    // Never read past what the buffer holds, whatever the geometry claims.
    fieldLines = std::min(fieldLines, fieldBytes / lineLength);
    // Half the output pitch is the width in pixels that the horizontal ratios are tested against.
    const ULONG stride = out.nPitch / 2;
    // The vertical path is chosen when the line count is exactly 4 or 2 times the output height.
    // For example, 480 field lines into 120 output lines is 4:1, and 240 into 120 is 2:1.
    if (fieldLines == 4 * out.nHeight || fieldLines == 2 * out.nHeight) {
        // If bit 3 of the line length or the pitch is set (for example 360 or 344), nothing is
        // written. A value such as 352 passes.
        if ((lineLength & 8) != 0 || (out.nPitch & 8) != 0) {
            return;
        }
        AverageVertical(field, fieldLines, lineLength, fieldLines == 4 * out.nHeight ? 4 : 2, out);
    } else if (lineLength == 4 * stride) {
        AverageHorizontal(field, fieldLines, lineLength, 2, out);
    } else if (lineLength == 8 * stride) {
        AverageHorizontal(field, fieldLines, lineLength, 4, out);
    }
}

// Row offsets use signed 64-bit steps, so a negative step walks the planes upward. Each row merges
// nWidth / 2 pairs, which leaves the last 2 bytes of an odd width unwritten. The merge body is
// chosen once, before the loop.
void MergePlanesToYuy2(const UCHAR* const planes[3], const LONG steps[3], const YUY2_PICTURE& out) {
    const kv::processing::MergeRowFn merge = kv::processing::ActiveMergeRow();
    for (ULONG r = 0; r < out.nHeight; ++r) {
        merge(planes[0] + LONGLONG{steps[0]} * r, planes[1] + LONGLONG{steps[1]} * r,
              planes[2] + LONGLONG{steps[2]} * r, out.pData + ULONGLONG{r} * out.nPitch, out.nWidth / 2);
    }
}

void InterpolateFirstField(const YUY2_PICTURE& picture, UCHAR* saved, ULONG savedPitch,
                           const kv::processing::AxisPoint* points) {
    const ULONG fieldLines = picture.nHeight / 2;
    const ULONG lines = 2 * fieldLines;
    const ULONG bytes = 2 * picture.nWidth;
    const kv::processing::LerpBytesFn lerp = kv::processing::ActiveLerpBytes();
    // Field line j is picture line 2j; once output line 2j is written it is read from the saved copy.
    auto source = [&](LONG j, ULONG k) -> const UCHAR* {
        const ULONG line = 2 * static_cast<ULONG>(j);
        // A field line at or above k may already be overwritten, including line k itself. Such a
        // line is read from its ring slot, which was filled before the overwrite.
        return line > k ? picture.pData + ULONGLONG{line} * picture.nPitch
                        : saved + ULONGLONG{static_cast<ULONG>(j) % kSavedFieldLines} * savedPitch;
    };
    for (ULONG k = 0; k < lines; ++k) {
        UCHAR* out = picture.pData + ULONGLONG{k} * picture.nPitch;
        // An even output line is a field line, so it is saved before the write below destroys it.
        if (k % 2 == 0) {
            std::memcpy(saved + ULONGLONG{(k / 2) % kSavedFieldLines} * savedPitch, out, bytes);
        }
        const kv::processing::AxisPoint& point = points[k];
        const UCHAR* row0 = source(point.index0, k);
        // A zero weight means the output is row0 alone, so it is copied without running the blend.
        if (point.weight == 0) {
            if (row0 != out) {
                std::memcpy(out, row0, bytes);
            }
            continue;
        }
        // row1 is a picture line below k or a saved copy, never the line being written.
        lerp(row0, source(point.index1, k), point.weight, out, bytes);
    }
}

namespace kv::processing {

void LerpBytesSse2(const UCHAR* row0, const UCHAR* row1, LONG weight, UCHAR* dst, std::size_t bytes) {
    // The pairs (16384 - w, w) are set with the lowest lane first. Each 32-bit madd lane of the
    // (a, b) interleave therefore gives a x (16384 - w) + b x w, at most 255 x 16384 plus
    // rounding, which fits easily.
    const __m128i weights = _mm_set_epi16(static_cast<short>(weight), static_cast<short>(16384 - weight),
                                          static_cast<short>(weight), static_cast<short>(16384 - weight),
                                          static_cast<short>(weight), static_cast<short>(16384 - weight),
                                          static_cast<short>(weight), static_cast<short>(16384 - weight));
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(8192);
    auto mix = [&](__m128i a16, __m128i b16) {
        const __m128i lo =
            _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a16, b16), weights), half), 14);
        const __m128i hi =
            _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a16, b16), weights), half), 14);
        return _mm_packs_epi32(lo, hi);
    };
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        // For example, a = 100, b = 200 and w = 8192 give (819200 + 1638400 + 8192) >> 14 = 150.
        const __m128i lo = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    // The tail bytes use the same formula, so every byte position gets identical results.
    for (; i < bytes; ++i) {
        dst[i] = static_cast<UCHAR>((row0[i] * (16384 - weight) + row1[i] * weight + 8192) >> 14);
    }
}

void MergeRowSse2(const UCHAR* y, const UCHAR* u, const UCHAR* v, UCHAR* dst, std::size_t pairs) {
    std::size_t i = 0;
    // Each pass turns 16 luma, 8 U and 8 V bytes into 32 output bytes. U and V are interleaved
    // first, so unpacking luma with them yields Y0 U0 Y1 V0 in order.
    for (; i + 8 <= pairs; i += 8) {
        const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
        const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi8(yy, uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi8(yy, uv));
    }
    for (; i < pairs; ++i) {
        dst[4 * i] = y[2 * i];
        dst[4 * i + 1] = u[i];
        dst[4 * i + 2] = y[2 * i + 1];
        dst[4 * i + 3] = v[i];
    }
}

LerpBytesFn ActiveLerpBytes() {
    // The level is queried on every call, not cached.
    return CurrentProcessorLevel() >= 4 ? LerpBytesAvx2 : LerpBytesSse2;
}

MergeRowFn ActiveMergeRow() {
    return CurrentProcessorLevel() >= 4 ? MergeRowAvx2 : MergeRowSse2;
}

}  // namespace kv::processing

void MirrorPicture(const CDevice* pDevice, const YUY2_PICTURE& picture) {
    // Each property is read with its own relaxed atomic load, so the two settings can come from
    // different updates.
    auto load = [](const ULONG& field) {
        return std::atomic_ref<ULONG>(const_cast<ULONG&>(field)).load(std::memory_order_relaxed);
    };
    const bool horizontal = load(pDevice->CustomAnalogVideoHorizontalMirrorProperty[0]) != 0;
    const bool vertical = load(pDevice->CustomAnalogVideoVerticalMirrorProperty[0]) != 0;
    if (!horizontal && !vertical) {
        return;
    }
    // Mirror16InPlace treats the width in 2-byte units, one unit per pixel.
    const MediaSize size{static_cast<LONG>(picture.nWidth), static_cast<LONG>(picture.nHeight)};
    const LONG axis = horizontal && vertical ? MediaMirrorBoth
                      : horizontal           ? MediaMirrorColumns
                                             : MediaMirrorRows;
    // Failures (a picture too small for the axis) leave it as it is.
    if (Mirror16InPlace(picture.pData, static_cast<LONG>(picture.nPitch), size, axis) != MediaOk ||
        !horizontal) {
        return;
    }
    // Swapping bytes 1 and 3 turns Y1 V Y0 U into Y1 U Y0 V.
    static constexpr LONG kSwapChroma[4] = {0, 3, 2, 1};
    // Width here counts 4-byte macropixels. The reorder's status is not checked.
    const MediaSize groups{static_cast<LONG>(picture.nWidth / 2), static_cast<LONG>(picture.nHeight)};
    ReorderChannels4InPlace(picture.pData, static_cast<LONG>(picture.nPitch), groups, kSwapChroma);
}
