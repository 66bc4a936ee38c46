// Pixel primitives of the frame pipeline: plane allocation, YUY2 split, linear resize, the two
// software deinterlacers, the in-place mirror and the in-place channel reorder.
//
// Every operation first checks its arguments and returns a status without touching any pixel when
// a check fails. The work itself runs through the implementation table of the processor level
// chosen by SelectProcessorLevel (ProcessorLevel.h); every level gives the same bytes.
//
// Steps are in bytes and may be negative or exceed the row width; the rows an operation reads or
// writes must not overlap each other, and sources must not overlap destinations.
#pragma once

#include "platform/kernel/NtTypes.h"

enum MediaStatus : LONG {
    MediaOk = 0,
    MediaRoiOutsideWarning = 29,  // region of interest starts outside the image; nothing done
    MediaSizeError = -6,
    MediaNullPointerError = -8,
    MediaMemoryError = -9,
    MediaStepError = -14,
    MediaMirrorAxisError = -21,
    MediaInterpolationError = -22,
    MediaResizeFactorError = -23,
    MediaChannelOrderError = -60,
    MediaEmptyDestinationError = -201,
};

struct MediaSize {
    LONG width;
    LONG height;
};

struct MediaRect {
    LONG x;
    LONG y;
    LONG width;
    LONG height;
};

// Interpolation modes of the resize operations. Only MediaInterLinear is used by the pipeline.
enum MediaInterpolation : LONG {
    MediaInterNearest = 1,
    MediaInterLinear = 2,
    MediaInterCubic = 4,
    MediaInterSuper = 8,
    MediaInterLanczos = 16,  // plane resize only
};

enum MediaMirrorAxis : LONG {
    MediaMirrorRows = 0,     // flip about the horizontal axis: row k <-> row height - 1 - k
    MediaMirrorColumns = 1,  // flip about the vertical axis: every row reversed
    MediaMirrorBoth = 2,
};

// Motion-adaptive blend weights: weights[d] = W(d) in 0..256 for a motion value d, and
// weights[256 + d] = 256 - W(d). Below lowerIndex a pixel takes the median, above upperIndex the
// edge-directed value. The ramp fields are the same table in closed form for the vector paths:
// W(d) = 0 below rampStart, 256 above rampEnd, rampBase + (d - rampStart) * rampSlope between.
struct BlendDeinterlacerState {
    LONG slope;      // 1/256 units
    LONG intercept;  // 1/256 units
    LONG upperIndex;
    LONG lowerIndex;
    USHORT weights[512];
    LONG rampStart;
    LONG rampEnd;
    LONG rampBase;
    LONG rampSlope;
    BOOLEAN rampExact;  // the closed form reproduces the table, and the indices agree with it
};

// A plane of width x height bytes whose rows start 32-byte aligned, step = width rounded up to a
// multiple of 32. The block is not cleared. Null (and *step = 0) when a size is not positive,
// the size does not fit or the pool has no memory.
UCHAR* AllocPlane(LONG width, LONG height, LONG* step);
void FreePlane(void* plane);

// Y Cb Y Cr groups into a full-width plane 0 (bytes 0 and 2) and half-width planes 1 (byte 1)
// and 2 (byte 3); an odd last pixel is left out.
MediaStatus SplitYuy2ToPlanes(const UCHAR* src, LONG srcStep, UCHAR* const dst[3], const LONG dstStep[3],
                              MediaSize size);

// The destination size is min(dstSize, region x factor) per axis; the region is clipped to the
// image. The source position of destination index k is k x (region - 1) / (destination - 1).
MediaStatus ResizePlaneLinear(const UCHAR* src, MediaSize srcSize, LONG srcStep, MediaRect srcRoi, UCHAR* dst,
                              LONG dstStep, MediaSize dstSize, double xFactor, double yFactor,
                              LONG interpolation);
// Same for Y C Y C pixels; luma and chroma are resized separately, the chroma at half width.
MediaStatus ResizeYuy2Linear(const UCHAR* src, MediaSize srcSize, LONG srcStep, MediaRect srcRoi, UCHAR* dst,
                             LONG dstStep, MediaSize dstSize, double xFactor, double yFactor,
                             LONG interpolation);

// src = frames t-3, t-2, t-1, t; the output is frame t-2 with the processed field rebuilt.
// topField selects the processed field (even lines when set, odd lines otherwise); copyField
// copies the other field; topFirst carries the field order and does not change the result.
MediaStatus DeinterlaceMedianThreshold(const UCHAR* const src[4], LONG srcStep, UCHAR* dst, LONG dstStep,
                                       MediaSize size, LONG threshold, BOOLEAN topFirst, BOOLEAN topField,
                                       BOOLEAN copyField, BOOLEAN extraClamp);

MediaStatus CreateBlendDeinterlacer(MediaSize size, LONG threshold0, LONG threshold1, double weight0,
                                    double weight1, BlendDeinterlacerState** state);
MediaStatus FreeBlendDeinterlacer(BlendDeinterlacerState* state);

// src = frames t-2, t-1, t; the output is frame t-1 with the processed field rebuilt. The flags
// mean what they mean for DeinterlaceMedianThreshold.
MediaStatus DeinterlaceBlend(const UCHAR* const src[3], LONG srcStep, UCHAR* dst, LONG dstStep,
                             MediaSize size, BOOLEAN topFirst, BOOLEAN topField, BOOLEAN copyField,
                             const BlendDeinterlacerState* state);

// 16-bit units, step in bytes.
MediaStatus Mirror16InPlace(UCHAR* image, LONG step, MediaSize size, LONG axis);

// Every 4-byte pixel p becomes (p[order[0]], p[order[1]], p[order[2]], p[order[3]]).
MediaStatus ReorderChannels4InPlace(UCHAR* image, LONG step, MediaSize size, const LONG order[4]);
