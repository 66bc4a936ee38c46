// Argument checks and destination sizes of the two resize operations. The linear mode with a
// one-to-one column mapping (the pipeline's field-to-frame resize) runs on the active
// implementation table; every other case runs the general separable body.
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ResizeSeparable.h"

namespace {

using kv::processing::ResizeChannel;
using kv::processing::ResizeGeometry;

// Plane is one byte per sample; Yuy2 packs each pixel pair as luma, U, luma, V bytes, as the
// channel offsets below read it.
enum class PixelLayout { Plane, Yuy2 };

bool KnownInterpolation(LONG interpolation, PixelLayout layout) {
    switch (interpolation) {
        case MediaInterNearest:
        case MediaInterLinear:
        case MediaInterCubic:
        case MediaInterSuper:
            return true;
        // Lanczos is accepted only for planes; a YUY2 request with it returns
        // MediaInterpolationError.
        case MediaInterLanczos:
            return layout == PixelLayout::Plane;
        default:
            return false;
    }
}

// min(given, region x factor); a length that truncates to 0 is raised to 1 unless the scaled
// region is below half a pixel. Returns 0 for an empty destination.
LONG DestinationLength(LONG region, double factor, LONG given) {
    // The small epsilon lets a product such as 2.99999999 count as 3. Example: region 3 with
    // factor 0.25 gives 0.75, which truncates to 0 and is raised to 1; with factor 0.1 it gives
    // 0.3 and returns 0.
    const double scaled = static_cast<double>(region) * factor;
    if (scaled + 0.0000001 >= static_cast<double>(given)) {
        return given;
    }
    const LONG length = static_cast<LONG>(scaled + 0.0000001);
    if (length == 0) {
        return scaled < 0.5 ? 0 : 1;
    }
    return length;
}

MediaStatus Resize(const UCHAR* src, MediaSize srcSize, LONG srcStep, MediaRect roi, UCHAR* dst, LONG dstStep,
                   MediaSize dstSize, double xFactor, double yFactor, LONG interpolation,
                   PixelLayout layout) {
    const bool yuy2 = layout == PixelLayout::Yuy2;
    if (src == nullptr || dst == nullptr) {
        return MediaNullPointerError;
    }
    if (srcSize.width <= 0 || srcSize.height <= 0 || roi.width <= 0 || roi.height <= 0 ||
        dstSize.width <= 0 || dstSize.height <= 0) {
        return MediaSizeError;
    }
    // YUY2 regions must start and end on whole pixel pairs, and the destination must hold at least
    // one pair.
    if (yuy2 && (srcSize.width % 2 != 0 || roi.x % 2 != 0 || roi.width % 2 != 0 || dstSize.width < 2)) {
        return MediaSizeError;
    }
    // A negative origin or one outside the image returns a warning status before anything is
    // written.
    if (roi.x < 0 || roi.y < 0 || roi.x >= srcSize.width || roi.y >= srcSize.height) {
        return MediaRoiOutsideWarning;
    }
    // Written with negation so that a NaN factor is rejected as well as zero or negative ones.
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) {
        return MediaResizeFactorError;
    }
    if (!KnownInterpolation(interpolation, layout)) {
        return MediaInterpolationError;
    }
    // Clips the region to the image: srcSize.width 100, roi.x 90 and roi.width 20 give regionWidth
    // 10.
    const LONG regionWidth = roi.width < srcSize.width - roi.x ? roi.width : srcSize.width - roi.x;
    const LONG regionHeight = roi.height < srcSize.height - roi.y ? roi.height : srcSize.height - roi.y;
    LONG width = DestinationLength(regionWidth, xFactor, dstSize.width);
    const LONG height = DestinationLength(regionHeight, yFactor, dstSize.height);
    if (width == 0 || height == 0) {
        return MediaEmptyDestinationError;
    }
    if (yuy2) {
        // Whole pixel pairs only, and at least one.
        width = (width & ~1) < 2 ? 2 : (width & ~1);
    }
    const std::ptrdiff_t pixelBytes = yuy2 ? 2 : 1;
    // For YUY2 each pixel is two bytes, so the column offset is doubled; roi.x is even here, so
    // the offset lands on a pair start.
    const UCHAR* region = src + static_cast<std::ptrdiff_t>(roi.y) * srcStep + roi.x * pixelBytes;

    // Only the linear mode with an unchanged width goes to the active table, which interpolates
    // whole rows of rowBytes bytes. Every other mode or width runs the portable separable body.
    if (interpolation == MediaInterLinear && width == regionWidth) {
        kv::processing::ActiveKernels().verticalResize({
            .src = region,
            .srcStep = srcStep,
            .dst = dst,
            .dstStep = dstStep,
            .regionHeight = regionHeight,
            .dstHeight = height,
            .rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(pixelBytes),
        });
        return MediaOk;
    }
    ResizeGeometry geometry{
        .region = region,
        .srcStep = srcStep,
        .dst = dst,
        .dstStep = dstStep,
        .regionHeight = regionHeight,
        .dstHeight = height,
        .channels = {},
        .channelCount = 0,
    };
    if (yuy2) {
        // Luma sits at every second byte from 0; U at byte 1 and V at byte 3, every fourth byte,
        // at half the width. For example, width 8 gives 4 U and 4 V samples per row.
        geometry.channels[0] = ResizeChannel{0, 2, 0, 2, regionWidth, width};
        geometry.channels[1] = ResizeChannel{1, 4, 1, 4, regionWidth / 2, width / 2};
        geometry.channels[2] = ResizeChannel{3, 4, 3, 4, regionWidth / 2, width / 2};
        geometry.channelCount = 3;
    } else {
        geometry.channels[0] = ResizeChannel{0, 1, 0, 1, regionWidth, width};
        geometry.channelCount = 1;
    }
    // Returns MediaOk unconditionally once the checks above pass; ResizeSeparable returns nothing.
    kv::processing::ResizeSeparable(geometry, interpolation);
    return MediaOk;
}

}  // namespace

MediaStatus ResizePlaneLinear(const UCHAR* src, MediaSize srcSize, LONG srcStep, MediaRect srcRoi, UCHAR* dst,
                              LONG dstStep, MediaSize dstSize, double xFactor, double yFactor,
                              LONG interpolation) {
    return Resize(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, interpolation,
                  PixelLayout::Plane);
}

MediaStatus ResizeYuy2Linear(const UCHAR* src, MediaSize srcSize, LONG srcStep, MediaRect srcRoi, UCHAR* dst,
                             LONG dstStep, MediaSize dstSize, double xFactor, double yFactor,
                             LONG interpolation) {
    return Resize(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, interpolation,
                  PixelLayout::Yuy2);
}
