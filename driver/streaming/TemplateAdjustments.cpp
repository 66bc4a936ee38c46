#include "driver/streaming/TemplateAdjustments.h"

#include <algorithm>
#include <initializer_list>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/FilterDescriptors.h"
#include "driver/core/ModelProfile.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"

namespace {

bool IsOneOf(ULONG model, std::initializer_list<ULONG> models) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

struct RANGE_SPEC {
    VIDEO_SUBTYPE Subtype;
    LONG Width;
    LONG Height;
    VIDEO_LAYOUT Layout = LayoutVideoInfo;
};

// 480/240/120-line sizes are the 525-line records, the others the 625-line ones.
LINE_SYSTEM LinesOf(LONG height) {
    return (height == 480 || height == 240 || height == 120) ? Lines525 : Lines625;
}

// Replaces the entries of the template pin's list and offers exactly those.
void OfferRanges(KSPIN_DESCRIPTOR_EX& pin, std::initializer_list<RANGE_SPEC> ranges) {
    const KSDATARANGE* entries[SD_RANGE_LIST_CAPACITY];
    ULONG count = 0;
    for (const RANGE_SPEC& r : ranges) {
        entries[count++] = FindVideoRange(r.Subtype, r.Width, r.Height, LinesOf(r.Height), r.Layout);
    }
    if (WriteRangeEntries(pin.PinDescriptor.DataRanges, entries, count)) {
        pin.PinDescriptor.DataRangesCount = count;
    }
}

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
    OfferAudio(g_CaptureFilterPins[CapturePinAudio], {range});
    g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRangesCount = 1;
}

void OfferNoVbi() {
    g_CaptureFilterPins[CapturePinVbi].PinDescriptor.DataRangesCount = 0;
    g_CaptureFilterPins[CapturePinVbi].InstancesPossible = 0;
}

void OfferDecoderSizes(KSPIN_DESCRIPTOR_EX& pin, bool palOnly) {
    if (palOnly) {
        OfferRanges(pin, {{SubtypeYUY2, 720, 576},
                          {SubtypeYUY2, 704, 576},
                          {SubtypeYUY2, 640, 576},
                          {SubtypeYUY2, 360, 288},
                          {SubtypeYUY2, 352, 288},
                          {SubtypeYUY2, 320, 288},
                          {SubtypeYUY2, 256, 288},
                          {SubtypeYUY2, 176, 144}});
    } else {
        OfferRanges(pin, {{SubtypeYUY2, 720, 480},
                          {SubtypeYUY2, 704, 480},
                          {SubtypeYUY2, 640, 480},
                          {SubtypeYUY2, 360, 240},
                          {SubtypeYUY2, 352, 240},
                          {SubtypeYUY2, 320, 240},
                          {SubtypeYUY2, 256, 240},
                          {SubtypeYUY2, 176, 120}});
    }
}

}  // namespace

void AdjustPinTemplatesForModel(CDevice* pDevice) {
    ResetRangeLists();
    ResetPinTemplates();
    ResetFilterDescriptors();

    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    const ULONG model = id.Model();
    KSPIN_DESCRIPTOR_EX& capture = g_CaptureFilterPins[CapturePinVideo];
    const KSDATARANGE* stereo48 = FindPcmRange(2, 16, 48000);

    const bool oldDecoderBoard = IsOneOf(
        model, {MODEL(0x7E37, 0x0408), MODEL(0x7E31, 0xA100), MODEL(0x7E31, 0xB100), MODEL(0x7E31, 0xB104)});
    if ((IsSdDecoderModel(model) && model != MODEL(0x7E31, 0x6521)) || oldDecoderBoard) {
        OfferDecoderSizes(capture, pDevice->AnalogVideoDecoderStandardPalOnlyProperty != 0);
    }
    if (model == MODEL(0x7E31, 0x6521)) {
        OfferRanges(capture, {{SubtypeYUY2, 720, 576},
                              {SubtypeYUY2, 704, 576},
                              {SubtypeYUY2, 640, 576},
                              {SubtypeYUY2, 360, 288},
                              {SubtypeYUY2, 352, 288},
                              {SubtypeYUY2, 320, 288},
                              {SubtypeYUY2, 256, 288}});
    }
    if (oldDecoderBoard) {
        OfferOneSharedAudioRange(FindPcmRange(1, 8, 8000));
        g_VideoCaptureFilterDescriptor.PinDescriptorsCount = 2;
    }
    if (IsSdDecoderModel(model) && model != MODEL(0x7E31, 0x6523)) {
        OfferOneSharedAudioRange(stereo48);
    }
    if (model == MODEL(0x7E31, 0x6523)) {
        OfferOneSharedAudioRange(stereo48);
        OfferNoVbi();
    }
    if (model == MODEL(0x7E31, 0x6524)) {
        g_CaptureFilterPins[CapturePinAudio].PinDescriptor.DataRangesCount = 1;
        g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRangesCount = 1;
        OfferNoVbi();
    }
    if (model == MODEL(0x7E34, 0x0532)) {
        g_AudioFilterPins[AudioFilterPinAnalogIn].PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    }
    if ((IsOneOf(model, {MODEL(0x7E3A, 0x6802), MODEL(0x7E3A, 0x6805)}) ||
         (model >= MODEL(0x7E3A, 0x6814) && model <= MODEL(0x7E3A, 0x6817)))) {
        const UCHAR product = id.ProductVariant;
        const UCHAR manufacturer = id.Manufacturer;
        if ((product == 0x23 && manufacturer == 0x03) || (product == 0x43 && manufacturer == 0) ||
            (product == 0xD3 && manufacturer == 0) || (product == 0xF3 && manufacturer == 0)) {
            g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRanges = g_SharedAudioList;
            WriteRangeEntries(g_SharedAudioList, &stereo48, 1);
        }
    }
    if (model == MODEL(0x7E3B, 0x6010)) {
        OfferRanges(capture, {{SubtypeUYVY, 704, 480},
                              {SubtypeUYVY, 704, 576},
                              {SubtypeUYVY, 352, 240},
                              {SubtypeUYVY, 352, 288},
                              {SubtypeXVID, 704, 480},
                              {SubtypeXVID, 704, 576},
                              {SubtypeXVID, 352, 240},
                              {SubtypeXVID, 352, 288},
                              {SubtypeXVID, 704, 240},
                              {SubtypeXVID, 704, 288}});
    }
    if (model == MODEL(0x7E3D, 0xA04C)) {
        OfferRanges(capture, {{SubtypeUYVY, 704, 480},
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
                              {SubtypeH264, 320, 288, LayoutMpeg2Video}});
    }
    if (model == MODEL(0x7E3A, 0x5864)) {
        OfferRanges(capture, {{SubtypeYV12, 704, 480},
                              {SubtypeYV12, 704, 576},
                              {SubtypeYV12, 352, 240},
                              {SubtypeYV12, 352, 288},
                              {SubtypeH264, 704, 480},
                              {SubtypeH264, 704, 576},
                              {SubtypeH264, 704, 240},
                              {SubtypeH264, 704, 288},
                              {SubtypeH264, 352, 240},
                              {SubtypeH264, 352, 288},
                              {SubtypeX264, 352, 240},
                              {SubtypeX264, 352, 288}});
    }
}

void AdjustPinTemplatesForSettings(CDevice* pDevice) {
    KSPIN_DESCRIPTOR_EX& capture = g_CaptureFilterPins[CapturePinVideo];
    KSPIN_DESCRIPTOR_EX& alternative = g_CapturePreviewPins[0];
    if (pDevice->m_nTestManagerPlatform != 0) {
        capture.PinDescriptor.DataRangesCount = 1;
        alternative.PinDescriptor.DataRangesCount = 1;
    }
    if (pDevice->CustomCompanyOemUProperty == 1) {
        for (KSPIN_DESCRIPTOR_EX* pin : {&capture, &alternative}) {
            OfferRanges(*pin, {{SubtypeYUY2, 720, 480},
                               {SubtypeYUY2, 720, 576},
                               {SubtypeYUY2, 704, 480},
                               {SubtypeYUY2, 704, 576},
                               {SubtypeYUY2, 640, 480},
                               {SubtypeYUY2, 640, 576},
                               {SubtypeYUY2, 360, 240},
                               {SubtypeYUY2, 360, 288},
                               {SubtypeYUY2, 352, 240},
                               {SubtypeYUY2, 352, 288},
                               {SubtypeYUY2, 320, 240},
                               {SubtypeYUY2, 320, 288}});
        }
    }
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    KSPIN_DESCRIPTOR_EX& audio = g_AudioFilterPins[AudioFilterPinCapture];
    if (id.Model() == MODEL(0x7E44, 0x8210) && pDevice->CustomCompanyOemQProperty != 0) {
        // Entries 1-6 of the shared list are its further audio ranges.
        audio.PinDescriptor.DataRanges = g_SharedAudioList;
        const KSDATARANGE* mono48 = FindPcmRange(1, 16, 48000);
        WriteRangeEntries(g_SharedAudioList, &mono48, 1);
        audio.PinDescriptor.DataRangesCount = 7;
    }
    const ULONG patch = pDevice->CustomAnalogAudioDirectSoundPatchProperty;
    const KSDATARANGE* stereo48 = FindPcmRange(2, 16, 48000);
    if (patch == 3) {
        OfferAudio(audio, {stereo48, stereo48, FindPcmRange(2, 16, 44100), FindPcmRange(2, 16, 32000)});
    } else if (patch == 2) {
        const bool eightChannels = id.ProductVariant == 0x1C && id.Manufacturer == 0xFA &&
                                   (id.Release == 0x0E || id.Release == 0x0F);
        if (eightChannels) {
            OfferAudio(audio, {stereo48, FindPcmRange(8, 16, 48000)});
        } else {
            OfferAudio(audio, {stereo48, stereo48, FindPcmRange(2, 16, 44100), FindPcmRange(2, 16, 32000)});
            audio.PinDescriptor.DataRangesCount = 1;
        }
    }
}
