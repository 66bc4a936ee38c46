/*
 * Rewrites the shared pin templates and range lists for a device, first from its model's traits
 * and then from its settings. AdjustPinTemplatesForModel resets lists, templates and filter
 * descriptors before applying the model, so it must run first. AdjustPinTemplatesForSettings then
 * edits what that left without resetting. Range specs are looked up in the catalogue and written
 * through WriteRangeEntries, and a pin's DataRangesCount follows only a successful write, except
 * where a count is set directly. Because the lists are driver-global, each write reaches every pin
 * that points at the same list.
 */
#include "driver/streaming/TemplateAdjustments.h"

#include <initializer_list>
#include <span>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/FilterDescriptors.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"

namespace {

// A single video range to look up: subtype, width, height and header layout; the line system
// follows from the height.
struct RANGE_SPEC {
    VIDEO_SUBTYPE Subtype;
    LONG Width;
    LONG Height;
    VIDEO_LAYOUT Layout = LayoutVideoInfo;
};

// 480/240/120-line sizes are the 525-line records, the others the 625-line ones.
LINE_SYSTEM LinesOf(LONG height) {
    // Example: 240 picks the 525-line record, while 288, 576 and any other height, such as 600,
    // pick the 625-line one.
    return (height == 480 || height == 240 || height == 120) ? Lines525 : Lines625;
}

// Replaces the entries of the template pin's list and offers exactly those.
void OfferRanges(KSPIN_DESCRIPTOR_EX& pin, std::span<const RANGE_SPEC> ranges) {
    const KSDATARANGE* entries[SD_RANGE_LIST_CAPACITY];
    // A span longer than the SD capacity is dropped with no change rather than truncated.
    if (ranges.size() > SD_RANGE_LIST_CAPACITY) {
        return;
    }
    ULONG count = 0;
    for (const RANGE_SPEC& r : ranges) {
        entries[count++] = FindVideoRange(r.Subtype, r.Width, r.Height, LinesOf(r.Height), r.Layout);
    }
    // If the pin's list is not one of the driver's or is shorter than count, nothing is written
    // and the old count stays.
    if (WriteRangeEntries(pin.PinDescriptor.DataRanges, entries, count)) {
        pin.PinDescriptor.DataRangesCount = count;
    }
}

// Writes the given ranges in order at the start of the pin's list and offers that many; the local
// array holds up to SHARED_AUDIO_LIST_CAPACITY entries.
void OfferAudio(KSPIN_DESCRIPTOR_EX& pin, std::initializer_list<const KSDATARANGE*> ranges) {
    const KSDATARANGE* entries[SHARED_AUDIO_LIST_CAPACITY];
    ULONG count = 0;
    for (const KSDATARANGE* r : ranges) {
        entries[count++] = r;
    }
    if (WriteRangeEntries(pin.PinDescriptor.DataRanges, entries, count)) {
        pin.PinDescriptor.DataRangesCount = count;
    }
}

// The shared audio list with one range on both audio capture pins.
void OfferOneSharedAudioRange(const KSDATARANGE* range) {
    // The entry is written through the video capture filter's audio pin. The audio filter's
    // capture pin gets count 1 whether or not that write succeeded, relying on both pins pointing
    // at the shared list.
    OfferAudio(g_CaptureFilterPins[CapturePinAudio], {range});
    g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRangesCount = 1;
}

void OfferNoVbi() {
    // With no ranges and zero possible instances, the VBI pin cannot be instantiated.
    g_CaptureFilterPins[CapturePinVbi].PinDescriptor.DataRangesCount = 0;
    g_CaptureFilterPins[CapturePinVbi].InstancesPossible = 0;
}

constexpr RANGE_SPEC kDecoderSizes525[] = {
    {SubtypeYUY2, 720, 480}, {SubtypeYUY2, 704, 480}, {SubtypeYUY2, 640, 480}, {SubtypeYUY2, 360, 240},
    {SubtypeYUY2, 352, 240}, {SubtypeYUY2, 320, 240}, {SubtypeYUY2, 256, 240}, {SubtypeYUY2, 176, 120},
};
constexpr RANGE_SPEC kDecoderSizes625[] = {
    {SubtypeYUY2, 720, 576}, {SubtypeYUY2, 704, 576}, {SubtypeYUY2, 640, 576}, {SubtypeYUY2, 360, 288},
    {SubtypeYUY2, 352, 288}, {SubtypeYUY2, 320, 288}, {SubtypeYUY2, 256, 288}, {SubtypeYUY2, 176, 144},
};
// The 625-line decoder sizes without the smallest.
constexpr std::span<const RANGE_SPEC> kPal7Sizes{kDecoderSizes625, 7};
// UYVY at two sizes per line system, then XVID at the same four plus two 704-wide half-height
// sizes, 10 ranges in all.
constexpr RANGE_SPEC kUyvyXvidRanges[] = {
    {SubtypeUYVY, 704, 480}, {SubtypeUYVY, 704, 576}, {SubtypeUYVY, 352, 240}, {SubtypeUYVY, 352, 288},
    {SubtypeXVID, 704, 480}, {SubtypeXVID, 704, 576}, {SubtypeXVID, 352, 240}, {SubtypeXVID, 352, 288},
    {SubtypeXVID, 704, 240}, {SubtypeXVID, 704, 288},
};
// 24 ranges: 8 uncompressed, then 16 H.264 entries in the MPEG-2 video layout, which still fit the
// 28-entry SD list.
constexpr RANGE_SPEC kUyvyYuy2H264Ranges[] = {
    {SubtypeUYVY, 704, 480},
    {SubtypeUYVY, 704, 576},
    {SubtypeUYVY, 352, 240},
    {SubtypeUYVY, 352, 288},
    {SubtypeYUY2, 704, 480},
    {SubtypeYUY2, 704, 576},
    {SubtypeYUY2, 352, 240},
    {SubtypeYUY2, 352, 288},
    {SubtypeH264, 720, 480, LayoutMpeg2Video},
    {SubtypeH264, 720, 576, LayoutMpeg2Video},
    {SubtypeH264, 704, 480, LayoutMpeg2Video},
    {SubtypeH264, 704, 576, LayoutMpeg2Video},
    {SubtypeH264, 640, 480, LayoutMpeg2Video},
    {SubtypeH264, 640, 576, LayoutMpeg2Video},
    {SubtypeH264, 720, 240, LayoutMpeg2Video},
    {SubtypeH264, 720, 288, LayoutMpeg2Video},
    {SubtypeH264, 704, 240, LayoutMpeg2Video},
    {SubtypeH264, 704, 288, LayoutMpeg2Video},
    {SubtypeH264, 640, 240, LayoutMpeg2Video},
    {SubtypeH264, 640, 288, LayoutMpeg2Video},
    {SubtypeH264, 352, 240, LayoutMpeg2Video},
    {SubtypeH264, 352, 288, LayoutMpeg2Video},
    {SubtypeH264, 320, 240, LayoutMpeg2Video},
    {SubtypeH264, 320, 288, LayoutMpeg2Video},
};
// Every entry here uses the VideoInfo layout, the H.264 and X264 ones included.
constexpr RANGE_SPEC kYv12H264Ranges[] = {
    {SubtypeYV12, 704, 480}, {SubtypeYV12, 704, 576}, {SubtypeYV12, 352, 240}, {SubtypeYV12, 352, 288},
    {SubtypeH264, 704, 480}, {SubtypeH264, 704, 576}, {SubtypeH264, 704, 240}, {SubtypeH264, 704, 288},
    {SubtypeH264, 352, 240}, {SubtypeH264, 352, 288}, {SubtypeX264, 352, 240}, {SubtypeX264, 352, 288},
};
// The ranges CustomCompanyOemUProperty offers on both video capture pins.
constexpr RANGE_SPEC kOemURanges[] = {
    {SubtypeYUY2, 720, 480}, {SubtypeYUY2, 720, 576}, {SubtypeYUY2, 704, 480}, {SubtypeYUY2, 704, 576},
    {SubtypeYUY2, 640, 480}, {SubtypeYUY2, 640, 576}, {SubtypeYUY2, 360, 240}, {SubtypeYUY2, 360, 288},
    {SubtypeYUY2, 352, 240}, {SubtypeYUY2, 352, 288}, {SubtypeYUY2, 320, 240}, {SubtypeYUY2, 320, 288},
};

// VideoRangesTemplate returns an empty span, so the caller keeps the built-in capture list.
std::span<const RANGE_SPEC> VideoRangesOf(MODEL_VIDEO_RANGES ranges, bool palOnly) {
    switch (ranges) {
        case VideoRangesDecoder:
            // The pal-only setting swaps the 525-line decoder sizes for the 625-line ones; the
            // other variants ignore it.
            return palOnly ? std::span<const RANGE_SPEC>(kDecoderSizes625) : kDecoderSizes525;
        case VideoRangesPal7:
            return kPal7Sizes;
        case VideoRangesUyvyXvid:
            return kUyvyXvidRanges;
        case VideoRangesUyvyYuy2H264:
            return kUyvyYuy2H264Ranges;
        case VideoRangesYv12H264:
            return kYv12H264Ranges;
        case VideoRangesTemplate:
            break;
    }
    return {};
}

// The audio ranges by variant bytes: (iProduct, iManufacturer) pairs that get stereo 48 kHz.
bool TakesStereoByVariant(const DEVICE_IDENTITY& id) {
    // True for exactly four fixed product/manufacturer byte pairs; any other pair leaves the audio
    // template as reset.
    const UCHAR product = id.ProductVariant;
    const UCHAR manufacturer = id.Manufacturer;
    return (product == 0x23 && manufacturer == 0x03) || (product == 0x43 && manufacturer == 0) ||
           (product == 0xD3 && manufacturer == 0) || (product == 0xF3 && manufacturer == 0);
}

void AdjustAudioForModel(const DEVICE_IDENTITY& id, const MODEL_TRAITS& model) {
    const KSDATARANGE* stereo48 = FindPcmRange(2, 16, 48000);
    switch (model.AudioRanges) {
        case AudioRangesStereo48:
            OfferOneSharedAudioRange(stereo48);
            break;
        case AudioRangesMono8TwoPins:
            OfferOneSharedAudioRange(FindPcmRange(1, 8, 8000));
            // Only the first two pin descriptors of the video capture filter stay exposed.
            g_VideoCaptureFilterDescriptor.PinDescriptorsCount = 2;
            break;
        case AudioRangesStereo48ByVariant:
            if (TakesStereoByVariant(id)) {
                // The pin is pointed at the shared list before the write, and its existing
                // DataRangesCount is kept; only entry 0 changes.
                g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRanges = g_SharedAudioList;
                WriteRangeEntries(g_SharedAudioList, &stereo48, 1);
            }
            break;
        case AudioRangesTemplate:
            break;
    }
    // Applied whatever the audio range variant is.
    if (model.AnalogInBoth) {
        g_AudioFilterPins[AudioFilterPinAnalogIn].PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    }
}

}  // namespace

void AdjustPinTemplatesForModel(CDevice* pDevice) {
    // The three resets come first so nothing from a previous device's adjustments survives in the
    // globals.
    ResetRangeLists();
    ResetPinTemplates();
    ResetFilterDescriptors();

    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    const MODEL_TRAITS& model = ModelTraitsOf(id);
    const std::span<const RANGE_SPEC> video =
        VideoRangesOf(model.VideoRanges, pDevice->AnalogVideoDecoderStandardPalOnlyProperty != 0);
    if (!video.empty()) {
        OfferRanges(g_CaptureFilterPins[CapturePinVideo], video);
    }
    AdjustAudioForModel(id, model);
    if (model.NoVbiPin) {
        OfferNoVbi();
    }
}

void AdjustPinTemplatesForSettings(CDevice* pDevice) {
    KSPIN_DESCRIPTOR_EX& capture = g_CaptureFilterPins[CapturePinVideo];
    KSPIN_DESCRIPTOR_EX& alternative = g_CapturePreviewPins[0];
    // The test-platform limit offers only the first entry of each list; the OEM U step below sets
    // its own count and so overrides this on both pins.
    if (pDevice->m_nTestManagerPlatform != 0) {
        capture.PinDescriptor.DataRangesCount = 1;
        alternative.PinDescriptor.DataRangesCount = 1;
    }
    if (pDevice->CustomCompanyOemUProperty == 1) {
        // Both pins receive the same 12 ranges; a pin whose list holds fewer than 12 entries is
        // left unchanged.
        for (KSPIN_DESCRIPTOR_EX* pin : {&capture, &alternative}) {
            OfferRanges(*pin, kOemURanges);
        }
    }
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    KSPIN_DESCRIPTOR_EX& audio = g_AudioFilterPins[AudioFilterPinCapture];
    // Requires both the model trait and the setting. Entry 0 becomes mono 16-bit 48 kHz and the
    // next six entries left by the reset follow it, 7 in all.
    if (ModelTraitsOf(id).OemQAudioRanges && pDevice->CustomCompanyOemQProperty != 0) {
        // Entries 1-6 of the shared list are its further audio ranges.
        audio.PinDescriptor.DataRanges = g_SharedAudioList;
        const KSDATARANGE* mono48 = FindPcmRange(1, 16, 48000);
        WriteRangeEntries(g_SharedAudioList, &mono48, 1);
        audio.PinDescriptor.DataRangesCount = 7;
    }
    const ULONG patch = pDevice->CustomAnalogAudioDirectSoundPatchProperty;
    const KSDATARANGE* stereo48 = FindPcmRange(2, 16, 48000);
    // The patch setting runs last, so values 2 and 3 replace whatever the OEM Q step offered on
    // this pin; other values leave it alone.
    if (patch == 3) {
        OfferAudio(audio, {stereo48, stereo48, FindPcmRange(2, 16, 44100), FindPcmRange(2, 16, 32000)});
    } else if (patch == 2) {
        // Eight channels only for one product/manufacturer pair at two release bytes; that case
        // offers stereo and 8-channel 48 kHz.
        const bool eightChannels = id.ProductVariant == 0x1C && id.Manufacturer == 0xFA &&
                                   (id.Release == 0x0E || id.Release == 0x0F);
        if (eightChannels) {
            OfferAudio(audio, {stereo48, FindPcmRange(8, 16, 48000)});
        } else {
            OfferAudio(audio, {stereo48, stereo48, FindPcmRange(2, 16, 44100), FindPcmRange(2, 16, 32000)});
            // All four entries are written, but only the first, stereo 48 kHz, is offered.
            audio.PinDescriptor.DataRangesCount = 1;
        }
    }
}
