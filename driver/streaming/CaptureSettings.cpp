// Settings a video pin's creation records.
#include "driver/streaming/CaptureSettings.h"

#include "driver/core/Device.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/SharedFields.h"
#include "platform/ks/KsFormats.h"
#include "platform/ks/KsGuids.h"

namespace {

constexpr ULONG VALUE_SET = SETTING_PENDING_CHANGE;
// The manufacturer byte of the boards whose encoder always runs at the standard's own rate.
constexpr UCHAR FIXED_RATE_ENCODER_MANUFACTURER = 0x85;

bool Is625Lines(const CDevice* pDevice) {
    // Only the value bits of the decoder standard setting are tested for the 625-line flag.
    return (pDevice->AnalogVideoDecoderStandardProperty & SETTING_VALUE_MASK & KS_AnalogVideo_625_Lines) != 0;
}

// The source rate in thousandths of a frame per second.
ULONGLONG SourceRate(const CDevice* pDevice, const CAPTURE_REQUEST& request) {
    // The frame-rate setting times 1000, halved when interleaved: 30 gives 30000, or 15000
    // interleaved.
    ULONGLONG rate = ULONGLONG{pDevice->CustomAnalogVideoFrameRateProperty} * 1000;
    if (pDevice->CustomAnalogVideoInterleavedProperty == 1) {
        rate /= 2;
    }
    const bool fixedEncoder =
        request.bCompressed && IdentityOf(pDevice).Manufacturer == FIXED_RATE_ENCODER_MANUFACTURER;
    // Zero means no rate is set; it and the fixed-rate encoder fall back to 25000 for 625 lines,
    // otherwise 29970.
    if (rate == 0 || fixedEncoder) {
        rate = Is625Lines(pDevice) ? 25000 : 29970;
    }
    return rate;
}

ULONGLONG RequestedRate(const CDevice* pDevice, const CAPTURE_REQUEST& request) {
    ULONGLONG rate = 0;
    if (request.llAvgTimePerFrame > 0) {
        // AvgTimePerFrame is in 100 ns units, so 10^10 over it gives thousandths of a frame per
        // second: 333667 gives 29970, 400000 gives 25000.
        rate = 10'000'000'000ULL / static_cast<ULONGLONG>(request.llAvgTimePerFrame);
    }
    // A zero or negative frame time, or one so long the division gives 0, falls back to 25000 or
    // 30000.
    if (rate == 0) {
        rate = Is625Lines(pDevice) ? 25000 : 30000;
    }
    return rate;
}

ULONG SwitcherResolutionTable(const CDevice* pDevice, const CAPTURE_REQUEST& request) {
    // With CustomInstancesPossibleProperty set, every table is 0.
    if (pDevice->CustomInstancesPossibleProperty != 0) {
        return 0;
    }
    // Widths 320, 352 and 360 pick 0x02020202; otherwise heights 360, 396, 405, 480 and 576 pick 0
    // and any other height 0x01010101, so 1920×1080 gives 0x01010101 and 720×576 gives 0.
    switch (request.nWidth) {
        case 320:
        case 352:
        case 360:
            return 0x02020202;
        default:
            break;
    }
    switch (request.nHeight) {
        case 360:
        case 396:
        case 405:
        case 480:
        case 576:
            return 0;
        default:
            return 0x01010101;
    }
}

void ResetSwitcher(CDevice* pDevice, const CAPTURE_REQUEST& request) {
    // The supervision thread and the save pass of another filter's close read these while a pin
    // is created.
    StoreShared(pDevice->CustomAnalogVideoSplitProperty, ULONG{1});
    StoreShared(pDevice->CustomAnalogVideoResolutionProperty, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoFrameRateProperty, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoInterleavedProperty, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoSwitchLockMaskProperty, ULONG{1});
    StoreShared(pDevice->CustomCloneFiltersStreamTypeProperty, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyA, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyB, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyC, ULONG{0});
    const ULONG table = SwitcherResolutionTable(pDevice, request);
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyA, ULONG{table});
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyB, ULONG{table});
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyC, ULONG{table});
}

}  // namespace

// Width keeps 15 bits at bit 12 and height 12 bits: 720×480 gives VALUE_SET | 0x2D01E0; a height
// above 4095 loses its high bits.
ULONG PackedResolution(ULONG width, ULONG height) {
    return VALUE_SET | ((width & 0x7FFF) << 12) | (height & 0xFFF);
}

ULONG FrameRateRatio(const CDevice* pDevice, const CAPTURE_REQUEST& request) {
    const ULONGLONG source = SourceRate(pDevice, request);
    const ULONGLONG requested = RequestedRate(pDevice, request);
    // A request at or above the source rate records just VALUE_SET, a ratio of 0.
    if (source <= requested) {
        return VALUE_SET;
    }
    // The source over the request, rounded to nearest, minus 1: source 29970 and request 10000
    // give (29970 + 5000) / 10000 = 3, so 2.
    return VALUE_SET | static_cast<ULONG>((source + requested / 2) / requested - 1);
}

void RecordCaptureSettings(CDevice* pDevice, const CAPTURE_REQUEST& request) {
    ResetSwitcher(pDevice, request);
    const ULONG c = request.nChannel;
    // The ratio reads the switcher's rate, which the reset has just cleared.
    const ULONG resolution = PackedResolution(request.nWidth, request.nHeight);
    // After the reset the source rate is always 25000 or 29970.
    const ULONG ratio = FrameRateRatio(pDevice, request);
    // Compressed streams record into the encoder tables only and return before the preview tables.
    if (request.bCompressed) {
        if (c < SETTING_STREAMS) {
            StoreShared(pDevice->CustomEncoderVideoResolutionProperty[c], ULONG{resolution});
            StoreShared(pDevice->CustomEncoderVideoSkipFrameRateProperty[c], ULONG{ratio});
            StoreShared(pDevice->CustomEncoderVideoAvgFrameRateProperty[c], ULONG{0});
        }
        return;
    }
    if (c < SETTING_STREAMS) {
        StoreShared(pDevice->CustomPreviewVideoResolutionProperty[c], ULONG{resolution});
    }
    // The preview table is bounded by SETTING_STREAMS but the skip and average tables by
    // SETTING_CHANNELS, so a channel may land in one and not the other.
    if (c < SETTING_CHANNELS) {
        StoreShared(pDevice->CustomAnalogVideoSkipFrameRateProperty[c], ULONG{ratio});
        StoreShared(pDevice->CustomAnalogVideoAvgFrameRateProperty[c], ULONG{0});
    }
}

bool IsCompressedFourCC(ULONG fourcc) {
    // Compared as MAKEFOURCC values, so the match is exact and case-sensitive.
    return fourcc == MAKEFOURCC('H', '2', '6', '4') || fourcc == MAKEFOURCC('X', '2', '6', '4') ||
           fourcc == MAKEFOURCC('X', '2', '6', '5') || fourcc == MAKEFOURCC('H', 'E', 'V', 'C');
}
