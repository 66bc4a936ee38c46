// Video capture pin: intersection and SetDataFormat over the VideoInfo, VideoInfo2 and MPEG-2
// video layouts. Fields that define a format must be equal; negotiation never rescales.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "driver/core/DriverGuids.h"
#include "driver/streaming/DroppedFramesProperty.h"
#include "driver/streaming/Negotiation.h"
#include "driver/streaming/NegotiationSupport.h"
#include "driver/streaming/PinDescriptor.h"
#include "driver/streaming/PinLifecycle.h"
#include "driver/streaming/PinProcess.h"
#include "driver/streaming/PinStateMachine.h"
#include "driver/streaming/PinTemplates.h"
#include "platform/ks/KsGuids.h"

namespace {

// Which header follows the KSDATAFORMAT; Unknown makes every handler here refuse the range or
// format.
enum class Layout { VideoInfo, VideoInfo2, Mpeg2Video, Unknown };

// Chosen from the Specifier GUID alone; the other header fields are compared separately by
// SameFormatHeader.
Layout LayoutOf(const KSDATAFORMAT& format) {
    if (format.Specifier == FORMAT_VideoInfo) {
        return Layout::VideoInfo;
    }
    if (format.Specifier == FORMAT_VideoInfo2) {
        return Layout::VideoInfo2;
    }
    if (format.Specifier == FORMAT_MPEG2Video) {
        return Layout::Mpeg2Video;
    }
    return Layout::Unknown;
}

// 0 for Unknown; callers reject Unknown before using the size.
ULONG RangeSize(Layout layout) {
    switch (layout) {
        case Layout::VideoInfo:
            return sizeof(KS_DATARANGE_VIDEO);
        case Layout::VideoInfo2:
            return sizeof(KS_DATARANGE_VIDEO2);
        case Layout::Mpeg2Video:
            return sizeof(KS_DATARANGE_MPEG2_VIDEO);
        case Layout::Unknown:
            break;
    }
    return 0;
}

ULONG FormatSize(Layout layout) {
    switch (layout) {
        case Layout::VideoInfo:
            return sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
        case Layout::VideoInfo2:
            return sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2);
        case Layout::Mpeg2Video:
            return sizeof(KS_DATAFORMAT_MPEG2VIDEO);
        case Layout::Unknown:
            break;
    }
    return 0;
}

// The three range layouts share everything up to the video header.
const KS_DATARANGE_VIDEO& Common(const KSDATARANGE* range) {
    return *reinterpret_cast<const KS_DATARANGE_VIDEO*>(range);
}

// MPEG-2 ranges also take the second branch: their MPEG header starts with a VideoInfo2 header at
// the same offset as in the VideoInfo2 range.
const KS_BITMAPINFOHEADER& RangeBitmap(const KSDATARANGE* range, Layout layout) {
    if (layout == Layout::VideoInfo) {
        return reinterpret_cast<const KS_DATARANGE_VIDEO*>(range)->VideoInfoHeader.bmiHeader;
    }
    return reinterpret_cast<const KS_DATARANGE_VIDEO2*>(range)->VideoInfoHeader.bmiHeader;
}

REFERENCE_TIME RangeAverageTime(const KSDATARANGE* range, Layout layout) {
    if (layout == Layout::VideoInfo) {
        return reinterpret_cast<const KS_DATARANGE_VIDEO*>(range)->VideoInfoHeader.AvgTimePerFrame;
    }
    return reinterpret_cast<const KS_DATARANGE_VIDEO2*>(range)->VideoInfoHeader.AvgTimePerFrame;
}

// The header block of a format, after its 64-byte KSDATAFORMAT.
struct FORMAT_VIEW {
    const RECT* Source;
    const RECT* Target;
    const KS_BITMAPINFOHEADER* Bitmap;
};

// MPEG-2 formats are read through the VideoInfo2 layout for the same reason: their MPEG header
// begins with a VideoInfo2 header.
FORMAT_VIEW FormatView(const KSDATAFORMAT* format, Layout layout) {
    if (layout == Layout::VideoInfo) {
        const auto& vih = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader;
        return {&vih.rcSource, &vih.rcTarget, &vih.bmiHeader};
    }
    const auto& vih2 = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(format)->VideoInfoHeader2;
    return {&vih2.rcSource, &vih2.rcTarget, &vih2.bmiHeader};
}

// |biHeight| x (biBitCount x biWidth / 8), the bytes of one picture.
ULONG ImageSize(const KS_BITMAPINFOHEADER& bmi) {
    // Computed in 64 bits before narrowing. Example: YUY2 at 720x576 and 16 bits gives 16 x 720 /
    // 8 = 1440 bytes per line and 1440 x 576 = 829440 bytes. A negative (top-down) height counts
    // as its absolute value.
    const long long line = static_cast<long long>(bmi.biBitCount) * bmi.biWidth / 8;
    return static_cast<ULONG>(std::llabs(static_cast<long long>(bmi.biHeight)) * line);
}

ULONG InterlaceFlags(const CDevice* pDevice) {
    // Interlaced with field 1 first when the interleave setting is nonzero, progressive otherwise;
    // only the VideoInfo2 and MPEG-2 headers carry these flags.
    return pDevice->CustomAnalogVideoInterleavedProperty != 0
               ? KS_INTERLACE_IsInterlaced | KS_INTERLACE_Field1First
               : 0;
}

ULONG EncoderProfile(ULONG setting) {
    // Setting 1 gives 2, 2 gives 3, and anything else gives 4.
    switch (setting & SETTING_VALUE_MASK) {
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 4;
    }
}

// The H.264 level number times ten (9 for level 1b) as its position in 1, 1b, 1.1 ... 5.2.
ULONG EncoderLevel(ULONG setting) {
    static constexpr ULONG kLevels[] = {10, 9, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    const ULONG level = setting & SETTING_VALUE_MASK;
    // Returns the setting's index in kLevels: setting 30 gives 8 and setting 9 gives 1; a value
    // not in the table gives 12, the index of 41.
    for (ULONG i = 0; i < std::size(kLevels); ++i) {
        if (kLevels[i] == level) {
            return i;
        }
    }
    return 12;
}

bool Intersects(const KSDATARANGE* caller, const KSDATARANGE* ours, Layout layout) {
    // Our range must be at least as long as the caller's, so a caller range with extra trailing
    // data finds no match.
    if (!SameFormatHeader(*caller, *ours) || ours->FormatSize < caller->FormatSize) {
        return false;
    }
    // Both ranges are read through their layout: one shorter than it is refused, not overread.
    if (caller->FormatSize < RangeSize(layout) || ours->FormatSize < RangeSize(layout)) {
        return false;
    }
    const KS_DATARANGE_VIDEO& c = Common(caller);
    const KS_DATARANGE_VIDEO& o = Common(ours);
    // MPEG-2 ranges skip the caps and flag comparison and match on the bitmap fields alone.
    if (layout != Layout::Mpeg2Video) {
        if (std::memcmp(&c.ConfigCaps, &o.ConfigCaps, sizeof(KS_VIDEO_STREAM_CONFIG_CAPS)) != 0 ||
            c.bFixedSizeSamples != o.bFixedSizeSamples || c.bTemporalCompression != o.bTemporalCompression ||
            c.StreamDescriptionFlags != o.StreamDescriptionFlags ||
            c.MemoryAllocationFlags != o.MemoryAllocationFlags) {
            return false;
        }
    }
    const KS_BITMAPINFOHEADER& cb = RangeBitmap(caller, layout);
    const KS_BITMAPINFOHEADER& ob = RangeBitmap(ours, layout);
    // Width, height, compression and bit depth must be equal. biSize is checked on our range only,
    // and a range with no frame time never matches.
    return cb.biWidth == ob.biWidth && cb.biHeight == ob.biHeight && cb.biCompression == ob.biCompression &&
           cb.biBitCount == ob.biBitCount && ob.biSize == sizeof(KS_BITMAPINFOHEADER) &&
           RangeAverageTime(ours, layout) != 0;
}

// Called only after FormatBufferHandshake succeeded, so data holds FormatSize(layout) bytes;
// fields not copied from our range stay zero from the memset.
void WriteFormat(const CDevice* pDevice, const KSDATARANGE* ours, Layout layout, void* data) {
    const ULONG size = FormatSize(layout);
    std::memset(data, 0, size);
    auto* format = static_cast<KSDATAFORMAT*>(data);
    *format = *ours;
    format->FormatSize = size;
    if (layout == Layout::VideoInfo) {
        auto* out = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(data);
        out->VideoInfoHeader = reinterpret_cast<const KS_DATARANGE_VIDEO*>(ours)->VideoInfoHeader;
        // The image size is recomputed from the bitmap fields, not taken from the range.
        out->VideoInfoHeader.bmiHeader.biSizeImage = ImageSize(out->VideoInfoHeader.bmiHeader);
        format->SampleSize = out->VideoInfoHeader.bmiHeader.biSizeImage;
    } else if (layout == Layout::VideoInfo2) {
        auto* out = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER2*>(data);
        out->VideoInfoHeader2 = reinterpret_cast<const KS_DATARANGE_VIDEO2*>(ours)->VideoInfoHeader;
        out->VideoInfoHeader2.bmiHeader.biSizeImage = ImageSize(out->VideoInfoHeader2.bmiHeader);
        out->VideoInfoHeader2.dwInterlaceFlags = InterlaceFlags(pDevice);
        format->SampleSize = out->VideoInfoHeader2.bmiHeader.biSizeImage;
    } else {
        auto* out = static_cast<KS_DATAFORMAT_MPEG2VIDEO*>(data);
        KS_MPEGVIDEOINFO2& mpeg = out->MpegVideoInfoHeader2;
        mpeg = reinterpret_cast<const KS_DATARANGE_MPEG2_VIDEO*>(ours)->VideoInfoHeader;
        mpeg.hdr.bmiHeader.biSizeImage = ImageSize(mpeg.hdr.bmiHeader);
        // The MPEG-2 format gets a fixed 12000000 bit rate and the profile and level from the
        // first element of the encoder settings. Its SampleSize is 0 because compressed samples
        // vary in size.
        mpeg.hdr.dwBitRate = 12000000;
        mpeg.hdr.dwInterlaceFlags = InterlaceFlags(pDevice);
        mpeg.dwProfile = EncoderProfile(pDevice->CustomEncoderVideoProfileProperty[0]);
        mpeg.dwLevel = EncoderLevel(pDevice->CustomEncoderVideoLevelProperty[0]);
        format->SampleSize = 0;
    }
}

bool AcceptsFormat(const KSDATAFORMAT* format, const KSDATARANGE* range, Layout layout) {
    // Only the range is length-checked here; VideoSetDataFormat checks the format's length before
    // calling.
    if (!SameFormatHeader(*format, *range) || range->FormatSize < RangeSize(layout)) {
        return false;
    }
    const KS_BITMAPINFOHEADER& fb = *FormatView(format, layout).Bitmap;
    const KS_BITMAPINFOHEADER& rb = RangeBitmap(range, layout);
    // Bit depth and ConfigCaps are not compared here, and a range with zero frame time is refused
    // as in Intersects.
    if (fb.biWidth != rb.biWidth || fb.biHeight != rb.biHeight || fb.biCompression != rb.biCompression ||
        RangeAverageTime(range, layout) == 0) {
        return false;
    }
    if (layout == Layout::Mpeg2Video) {
        // A compressed picture has no fixed size, but its buffers are sized by it: at least one
        // byte, and no more than the uncompressed picture.
        return fb.biSizeImage != 0 && fb.biSizeImage <= ImageSize(rb);
    }
    // An uncompressed format must carry exactly the image size stored in the range.
    return fb.biSizeImage == rb.biSizeImage;
}

}  // namespace

NTSTATUS VideoIntersectHandler(PVOID context, IRP*, KSP_PIN*, const KSDATARANGE* callerRange,
                               const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize) {
    const CDevice* pDevice = DeviceOfFilterContext(context);
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The layout comes from our range; Intersects then requires the caller's range to have the
    // same header and enough length.
    const Layout layout = LayoutOf(*ourRange);
    if (layout == Layout::Unknown || !Intersects(callerRange, ourRange, layout)) {
        return STATUS_NO_MATCH;
    }
    const NTSTATUS status = FormatBufferHandshake(FormatSize(layout), bufferSize, dataSize);
    if (NT_SUCCESS(status)) {
        WriteFormat(pDevice, ourRange, layout, data);
    }
    return status;
}

NTSTATUS VideoSetDataFormat(KSPIN* pin, const KSDATAFORMAT*, const KSMULTIPLE_ITEM*,
                            const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST*) {
    const CDevice* pDevice = DeviceOfPin(pin);
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // A pin that is not stopped takes no new format. (A renderer's wider line pitch is kept in the
    // video pin's context, which the pin's Create does not make yet; nothing is recorded.)
    if (pin->DeviceState != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // As on the VBI pin, the pin's ConnectionFormat is the format checked.
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    const Layout layout = LayoutOf(*format);
    // The format is read through its layout only when it is that long.
    if (layout == Layout::Unknown || format->FormatSize < FormatSize(layout)) {
        return STATUS_NO_MATCH;
    }
    if (!AcceptsFormat(format, dataRange, layout)) {
        return STATUS_NO_MATCH;
    }
    // The queue-size setting gives the frame count, 10 when it is zero, and the format's image
    // size gives the frame size; for MPEG-2 that is the client's biSizeImage, at most one
    // uncompressed picture.
    const ULONG queued = pDevice->CustomAnalogVideoQueueBufferSizeProperty;
    return SetPinFraming(pin, queued != 0 ? queued : 10, FormatView(format, layout).Bitmap->biSizeImage);
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSPIN* pin, IRP*) {
    return CreateVideoPin(pin);
}

NTSTATUS DispatchClose(KSPIN* pin, IRP*) {
    return CloseVideoPin(pin);
}

// Shares ProcessCapturePin and SetCapturePinState with the VBI pin; only Create, Close and
// SetDataFormat are specific to video.
const KSPIN_DISPATCH kVideoCapturePinDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = ProcessCapturePin,
    .Reset = nullptr,
    .SetDataFormat = VideoSetDataFormat,
    .SetDeviceState = SetCapturePinState,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};

const GUID kVideoCapturePinName = DriverTemplateGuid(DriverGuidVideoCapturePinName);

}  // namespace

// Ten frames, the same count VideoSetDataFormat falls back to when the queue setting is zero.
const KSALLOCATOR_FRAMING_EX g_VideoFraming = MakeFraming(10, 829440);  // 720x576 YUY2;

// The caller chooses the range list, its count and the pin category; the name, framing and
// intersect handler are fixed, and the pin gains the video capture automation table.
KSPIN_DESCRIPTOR_EX VideoCapturePinDescriptor(const KSDATARANGE* const* ranges, ULONG count,
                                              const GUID* category) {
    KSPIN_DESCRIPTOR_EX pin = OutputPin(&kVideoCapturePinDispatch, ranges, count, category,
                                        &kVideoCapturePinName, &g_VideoFraming, VideoIntersectHandler);
    pin.AutomationTable = &g_VideoCapturePinAutomation;
    return pin;
}
