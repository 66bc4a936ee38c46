// The pixel steps of the frame pipeline, each on explicit extents: callers pass what a source can
// be read for and what a destination can take, and no step touches a byte outside them.
#pragma once

#include "driver/processing/PrimitiveKernels.h"
#include "platform/kernel/NtTypes.h"

class CDevice;

// A YUY2 picture in the client's buffer: nHeight lines of 2 x nWidth bytes, nPitch bytes apart.
struct YUY2_PICTURE {
    UCHAR* pData;
    ULONG nWidth;
    ULONG nHeight;
    ULONG nPitch;
};

// Black in YUY2: luma 0 and neutral chroma, as byte pairs 0x00 0x80.
void FillBlank(UCHAR* p, ULONG bytes);

// Copies `lines` lines of `bytes` bytes.
void CopyLines(const UCHAR* src, ULONG srcPitch, UCHAR* dst, ULONG dstPitch, ULONG lines, ULONG bytes);
// The same with stores that bypass the cache: for a client picture no later step reads, so that
// a frame's copy does not push the stream's other buffers out of the cache.
void StreamLines(const UCHAR* src, ULONG srcPitch, UCHAR* dst, ULONG dstPitch, ULONG lines, ULONG bytes);
using CopyLinesFn = void (*)(const UCHAR* src, ULONG srcPitch, UCHAR* dst, ULONG dstPitch, ULONG lines,
                             ULONG bytes);

// Small-size downscaler for widths 160 to 180: vertical 4:1 or 2:1 line averaging, or a packed
// horizontal 2:1 or 4:1, chosen from the field's line count and line length against the output.
// `fieldBytes` is what can be read from `field`.
void DownscaleSmall(const UCHAR* field, ULONG fieldLines, ULONG lineLength, ULONG fieldBytes,
                    const YUY2_PICTURE& out);

// Rebuilds YUY2 from a full-width luma plane and two half-width chroma planes (the inverse of
// SplitYuy2ToPlanes).
void MergePlanesToYuy2(const UCHAR* const planes[3], const LONG steps[3], const YUY2_PICTURE& out);

// Field interpolation in place: every line of the picture becomes the linear vertical
// interpolation of its first field (even lines) stretched to the full height, byte for byte what
// the linear plane resize gives per plane. `saved` holds kSavedFieldLines lines of 2 x width bytes,
// `savedPitch` apart: the field lines already overwritten. `points` holds the linear axis point of
// every output line (the field's height / 2 x 2 lines).
inline constexpr ULONG kSavedFieldLines = 8;
void InterpolateFirstField(const YUY2_PICTURE& picture, UCHAR* saved, ULONG savedPitch,
                           const kv::processing::AxisPoint* points);

// The horizontal and vertical mirror settings of channel 0; the chroma of a horizontally mirrored
// picture is put back into Y U Y V order.
void MirrorPicture(const CDevice* pDevice, const YUY2_PICTURE& picture);

// The software deinterlacer of channel 0 over the picture; does nothing while channel 0 has no
// buffers of this picture's size.
void DeinterlacePicture(CDevice* pDevice, ULONG mode, const YUY2_PICTURE& picture);
