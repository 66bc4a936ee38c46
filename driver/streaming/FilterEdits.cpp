/*
 * Adjusts a new capture filter's own copy of its descriptor. Each edit starts from EditPins, which
 * has KsEdit give the filter private copies of its descriptor and pin array, so changes stay with
 * that filter. Medium edits also copy the medium arrays they touch. ApplyMediumEdits runs before
 * classification and binds the analog input pins to the device's medium Id. ApplyRangeEdits runs
 * after ClassifyFilter and rewrites the leading data-range entries from device properties.
 * RefreshRangesForStandard repeats the video range choice for the current decoder standard,
 * finding the device through the filter's KS device context.
 */
#include "driver/streaming/FilterEdits.h"

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverGuids.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/CaptureFilter.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"
#include "platform/kernel/Pool.h"

namespace {

// The decoder standard without the bits outside SETTING_VALUE_MASK, ready to test against the
// KS_AnalogVideo line bits.
ULONG Standard(const CDevice* pDevice) {
    return pDevice->AnalogVideoDecoderStandardProperty & SETTING_VALUE_MASK;
}

// The filter's own descriptor and pin array, or null when either copy cannot be made.
KSPIN_DESCRIPTOR_EX* EditPins(KSFILTER* pFilter) {
    // KsEdit makes the descriptor a copy owned by the filter and does nothing if it already is
    // one, which is what makes the const_cast below writable.
    if (!NT_SUCCESS(KsEdit(pFilter, &pFilter->Descriptor, DRIVER_POOL_TAG))) {
        return nullptr;
    }
    auto* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(pFilter->Descriptor);
    if (descriptor->PinDescriptorsCount == 0 || descriptor->PinDescriptors == nullptr) {
        return nullptr;
    }
    // Old and new sizes are equal, so KsEditSized only duplicates the pin array into filter-owned
    // memory.
    const ULONG bytes = descriptor->PinDescriptorsCount * static_cast<ULONG>(sizeof(KSPIN_DESCRIPTOR_EX));
    if (!NT_SUCCESS(KsEditSized(pFilter, &descriptor->PinDescriptors, bytes, bytes, DRIVER_POOL_TAG))) {
        return nullptr;
    }
    return const_cast<KSPIN_DESCRIPTOR_EX*>(descriptor->PinDescriptors);
}

ULONG PinCount(const KSFILTER* pFilter) {
    return pFilter->Descriptor->PinDescriptorsCount;
}

void SetMediumId(KSFILTER* pFilter, KSPIN_DESCRIPTOR_EX* pins, ULONG pinId, ULONG mediumId) {
    // A pinId past the descriptor's pin count, or a pin without mediums, is left unchanged.
    if (pinId >= PinCount(pFilter)) {
        return;
    }
    KSPIN_DESCRIPTOR& pin = pins[pinId].PinDescriptor;
    if (pin.MediumsCount == 0 || pin.Mediums == nullptr) {
        return;
    }
    const ULONG bytes = pin.MediumsCount * static_cast<ULONG>(sizeof(KSPIN_MEDIUM));
    // The medium array is copied before writing, so the template's mediums keep their Ids.
    if (!NT_SUCCESS(KsEditSized(pFilter, &pin.Mediums, bytes, bytes, DRIVER_POOL_TAG))) {
        return;
    }
    auto* mediums = const_cast<KSPIN_MEDIUM*>(pin.Mediums);
    // Every medium of the pin gets the same Id.
    for (ULONG i = 0; i < pin.MediumsCount; ++i) {
        mediums[i].Id = mediumId;
    }
}

// Byte 12 (the low channel-number byte) cleared, so the per-channel GUIDs of a group match.
GUID WithoutChannel(GUID guid) {
    guid.Data4[4] = 0;
    return guid;
}

void SetRangeCount(KSPIN_DESCRIPTOR_EX* pins, ULONG pinCount, ULONG pinId, ULONG count) {
    if (pinId < pinCount) {
        const MUTABLE_RANGE_LIST list = MutableRangeList(pins[pinId].PinDescriptor.DataRanges);
        // A count never goes past the list behind the pin.
        if (list.Entries == nullptr || count <= list.Capacity) {
            pins[pinId].PinDescriptor.DataRangesCount = count;
        }
    }
}

// Entries 0 and 1 of the list, ordered by the standard: a 525-line standard puts the 525-line
// record first, a 625-line standard (which wins when both match) the 625-line one; neither
// leaves the entries as they are.
void WriteOrderedPair(const KSDATARANGE* const* list, RANGE_PAIR pair, ULONG standard) {
    // If either record of the pair is missing, nothing is written.
    if (pair.Range525 == nullptr || pair.Range625 == nullptr) {
        return;
    }
    const KSDATARANGE* ordered[2];
    // A standard with both line bits takes this branch, because it is tested first.
    if (standard & KS_AnalogVideo_625_Lines) {
        ordered[0] = pair.Range625;
        ordered[1] = pair.Range525;
    } else if (standard & KS_AnalogVideo_525_Lines) {
        ordered[0] = pair.Range525;
        ordered[1] = pair.Range625;
    } else {
        return;
    }
    WriteRangeEntries(list, ordered, 2);
}

RANGE_PAIR CandidatePair(const CDevice* pDevice) {
    // The first OEM property set wins: Q gives RGB32 at 720, R gives YUY2 at 768, C gives YUY2 at
    // 704, and otherwise YUY2 at 720, each with heights 480 and 576.
    if (pDevice->CustomCompanyOemQProperty) {
        return VideoRangePair(SubtypeRGB32, 720, 480, 576);
    }
    if (pDevice->CustomCompanyOemRProperty) {
        return VideoRangePair(SubtypeYUY2, 768, 480, 576);
    }
    if (pDevice->CustomCompanyOemCProperty) {
        return VideoRangePair(SubtypeYUY2, 704, 480, 576);
    }
    return VideoRangePair(SubtypeYUY2, 720, 480, 576);
}

// The customized resolution as ranges 0/1, when it is the default and names a size whose image
// fits the 32-bit sizes of a format.
void WriteCustomizedPair(const CDevice* pDevice, const KSDATARANGE* const* list) {
    const ULONG value = pDevice->CustomAnalogVideoCustomizedResolutionProperty;
    // Width is packed in the high 16 bits and height in the low 16: 0x02D001E0 gives 720 x 480.
    const LONG width = static_cast<LONG>(value >> 16);
    const LONG height = static_cast<LONG>(value & 0xFFFF);
    if (pDevice->CustomAnalogVideoCustomizedResolutionAsDefaultProperty == 0 || width == 0 || height == 0) {
        return;
    }
    // Refuses sizes where width x height x 2 bytes passes 32 bits: 65535 x 65535 x 2 is about
    // 8.6e9, so it is refused.
    if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 2 >
        0xFFFFFFFFull) {
        return;
    }
    // The two shared custom ranges are rebuilt on each call, so every list whose entries point at
    // them shows the latest size.
    BuildCustomVideoRange(&g_CustomVideoRange525, width, height, Lines525);
    BuildCustomVideoRange(&g_CustomVideoRange625, width, height, Lines625);
    WriteOrderedPair(list, {&g_CustomVideoRange525.DataRange, &g_CustomVideoRange625.DataRange},
                     Standard(pDevice));
}

void WriteSkypePair(KSPIN_DESCRIPTOR_EX* pins, ULONG pinCount) {
    // 800 x 600 for both line counts, written in this fixed order whatever the standard; both
    // capture pins are then cut to two ranges.
    const RANGE_PAIR pair = VideoRangePair(SubtypeYUY2, 800, 600, 600);
    const KSDATARANGE* entries[2] = {pair.Range525, pair.Range625};
    WriteRangeEntries(pins[CapturePinVideo].PinDescriptor.DataRanges, entries, 2);
    SetRangeCount(pins, pinCount, CapturePinVideo, 2);
    SetRangeCount(pins, pinCount, CapturePinAudio, 2);
}

// HD capture boards: CustomCompanyOemPProperty offers 1080p or 2160p as entries 2/3;
// CustomAnalogVideoUStreamPatchProperty leaves one range on pins 0 and 1.
void ApplyHdCaptureEdits(const CDevice* pDevice, KSPIN_DESCRIPTOR_EX* pins, ULONG pinCount) {
    if (pDevice->CustomCompanyOemPProperty) {
        // An active sub-channel beyond the channel table reads as no animation clip.
        const ULONG channel = pDevice->CustomAnalogActiveSubChannelNumberProperty;
        const bool clip =
            channel < SETTING_CHANNELS && pDevice->CustomAnalogVideoAnimationClipProperty[channel] != 0;
        const RANGE_PAIR pair = clip ? VideoRangePair(SubtypeYUY2, 3840, 2160, 2160)
                                     : VideoRangePair(SubtypeYUY2, 1920, 1080, 1080);
        const MUTABLE_RANGE_LIST list = MutableRangeList(pins[CapturePinVideo].PinDescriptor.DataRanges);
        // Entries 2 and 3 are written only when the list has room for at least four entries.
        if (list.Entries != nullptr && list.Capacity >= 4) {
            list.Entries[2] = pair.Range525;
            list.Entries[3] = pair.Range625;
        }
    }
    // Applied after the HD entries, so with this patch each pin offers only its first range.
    if (pDevice->CustomAnalogVideoUStreamPatchProperty) {
        SetRangeCount(pins, pinCount, CapturePinVideo, 1);
        SetRangeCount(pins, pinCount, CapturePinAudio, 1);
    }
}

void ApplyAudioEdits(KSFILTER* pFilter, const CDevice* pDevice) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    if (!ModelTraitsOf(id).HdAudio) {
        return;
    }
    const ULONG variant = id.ProductVariant & 0x0F;
    // Here the board is the high nibble of the manufacturer code. Variants 2 and 3 on boards 0xA0,
    // 0x50 and 0xC0 keep the template ranges.
    const ULONG board = id.Manufacturer & 0xF0;
    if ((variant == 2 || variant == 3) && (board == 0xA0 || board == 0x50 || board == 0xC0)) {
        return;
    }
    KSPIN_DESCRIPTOR_EX* pins = EditPins(pFilter);
    if (pins == nullptr) {
        return;
    }
    const KSDATARANGE* const* list = pins[AudioFilterPinCapture].PinDescriptor.DataRanges;
    // Entry 0 becomes 2-channel 16-bit 44.1 kHz PCM. Patch values 2 and 3 below overwrite it with
    // 48 kHz.
    if (pDevice->CustomCompanyOemTProperty) {
        const KSDATARANGE* first = FindPcmRange(2, 16, 44100);
        WriteRangeEntries(list, &first, 1);
    }
    const ULONG patch = pDevice->CustomAnalogAudioDirectSoundPatchProperty;
    const ULONG pinCount = PinCount(pFilter);
    const KSDATARANGE* stereo48 = FindPcmRange(2, 16, 48000);
    // Patch 3 puts 48 kHz first and keeps four ranges, and patch 2 leaves 48 kHz alone. For other
    // values, U-stream patch 1 or patch 0 keeps one range, and anything else keeps four.
    if (patch == 3) {
        WriteRangeEntries(list, &stereo48, 1);
        SetRangeCount(pins, pinCount, AudioFilterPinCapture, 4);
    } else if (patch == 2) {
        WriteRangeEntries(list, &stereo48, 1);
        SetRangeCount(pins, pinCount, AudioFilterPinCapture, 1);
    } else {
        const bool one = pDevice->CustomAnalogVideoUStreamPatchProperty == 1 || patch == 0;
        SetRangeCount(pins, pinCount, AudioFilterPinCapture, one ? 1 : 4);
    }
}

void ApplyVideoEdits(KSFILTER* pFilter, const CDevice* pDevice) {
    // If the copies cannot be made, the filter keeps every template range.
    KSPIN_DESCRIPTOR_EX* pins = EditPins(pFilter);
    if (pins == nullptr) {
        return;
    }
    const ULONG pinCount = PinCount(pFilter);
    if (ModelTraitsOf(pDevice).HdCapture) {
        ApplyHdCaptureEdits(pDevice, pins, pinCount);
    }
    // Order matters. The HD edits touch entries 2 and 3, and the candidate pair then fills 0 and
    // 1. The Skype pair overwrites those in fixed order, and a valid customized default, written
    // last, overrides both.
    const KSDATARANGE* const* list = pins[CapturePinVideo].PinDescriptor.DataRanges;
    WriteOrderedPair(list, CandidatePair(pDevice), Standard(pDevice));
    if (pDevice->CustomAnalogVideoSkypePatchProperty) {
        WriteSkypePair(pins, pinCount);
    }
    WriteCustomizedPair(pDevice, list);
}

const CDevice* DeviceOfFilter(const KSFILTER* pFilter) {
    const KSDEVICE* pKsDevice = KsGetDevice(pFilter);
    // Null when the filter has no KS device; otherwise the device context is read as the CDevice.
    return pKsDevice == nullptr ? nullptr : static_cast<const CDevice*>(pKsDevice->Context);
}

}  // namespace

void ApplyMediumEdits(KSFILTER* pFilter, const CDevice* pDevice) {
    // With the Skype patch, the pins keep the template medium Ids.
    if (pDevice->CustomAnalogVideoSkypePatchProperty != 0) {
        return;
    }
    // With one possible instance or an enabled crossbar, GUIDs are compared without their channel
    // byte, so each per-channel capture GUID counts as its template.
    const bool grouped =
        pDevice->CustomInstancesPossibleProperty == 1 || pDevice->CustomCrossbarEnableProperty != 0;
    const auto same = [&](const GUID& a, const GUID& b) {
        return grouped ? WithoutChannel(a) == WithoutChannel(b) : a == b;
    };
    const GUID* reference = pFilter->Descriptor->ReferenceGuid;
    if (reference == nullptr) {
        return;
    }
    // A video capture filter binds both analog inputs, video and audio, to the device's medium Id,
    // while an audio capture filter binds its single analog input.
    if (same(*reference, DriverTemplateGuid(DriverGuidVideoCaptureFilter))) {
        if (KSPIN_DESCRIPTOR_EX* pins = EditPins(pFilter)) {
            SetMediumId(pFilter, pins, CapturePinAnalogVideoIn, pDevice->m_nMediumId);
            SetMediumId(pFilter, pins, CapturePinAnalogAudioIn, pDevice->m_nMediumId);
        }
    } else if (same(*reference, DriverTemplateGuid(DriverGuidAudioCaptureFilter))) {
        if (KSPIN_DESCRIPTOR_EX* pins = EditPins(pFilter)) {
            SetMediumId(pFilter, pins, AudioFilterPinAnalogIn, pDevice->m_nMediumId);
        }
    }
}

void ApplyRangeEdits(KSFILTER* pFilter, const CDevice* pDevice, const FILTER_CLASS& filterClass) {
    // Models whose EditsFollow is false keep the template ranges. Virtual audio filters skip the
    // audio edits, but virtual video filters still get the video edits.
    if (!filterClass.EditsFollow) {
        return;
    }
    if (filterClass.Audio) {
        if (filterClass.VirtualKind != FILTER_VIRTUAL_AUDIO) {
            ApplyAudioEdits(pFilter, pDevice);
        }
        return;
    }
    ApplyVideoEdits(pFilter, pDevice);
}

void RefreshRangesForStandard(KSFILTER* pFilter) {
    const CDevice* pDevice = DeviceOfFilter(pFilter);
    if (pDevice == nullptr) {
        return;
    }
    KSPIN_DESCRIPTOR_EX* pins = EditPins(pFilter);
    if (pins == nullptr) {
        return;
    }
    const ULONG pinCount = PinCount(pFilter);
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    const ULONG standard = Standard(pDevice);
    const KSDATARANGE* const* list = pins[CapturePinVideo].PinDescriptor.DataRanges;
    // Model choice: UYVY and YV12 models get a 704-wide pair, and decoder models get eight YUY2
    // sizes. HD models get only the HD edits, and all others get the candidate and customized
    // pairs, as ApplyVideoEdits writes them.
    if (model.StandardRanges == StandardRangesUyvy) {
        WriteOrderedPair(list, VideoRangePair(SubtypeUYVY, 704, 480, 576), standard);
    } else if (model.StandardRanges == StandardRangesYv12) {
        WriteOrderedPair(list, VideoRangePair(SubtypeYV12, 704, 480, 576), standard);
    } else if (model.StandardRanges == StandardRangesDecoder) {
        static constexpr LONG kWidths[8] = {720, 704, 640, 360, 352, 320, 256, 176};
        static constexpr LONG kHeights525[8] = {480, 480, 480, 240, 240, 240, 240, 120};
        static constexpr LONG kHeights625[8] = {576, 576, 576, 288, 288, 288, 288, 144};
        const bool l625 = (standard & KS_AnalogVideo_625_Lines) != 0;
        // Example: under a 625-line standard, entry 3 becomes 360 x 288. A standard with neither
        // line bit leaves the eight entries alone, but the Skype patch below still applies.
        if (l625 || (standard & KS_AnalogVideo_525_Lines) != 0) {
            const KSDATARANGE* entries[8];
            for (ULONG i = 0; i < 8; ++i) {
                entries[i] = l625 ? FindVideoRange(SubtypeYUY2, kWidths[i], kHeights625[i], Lines625)
                                  : FindVideoRange(SubtypeYUY2, kWidths[i], kHeights525[i], Lines525);
            }
            WriteRangeEntries(list, entries, 8);
        }
        if (pDevice->CustomAnalogVideoSkypePatchProperty) {
            WriteSkypePair(pins, pinCount);
        }
    } else if (model.HdCapture) {
        ApplyHdCaptureEdits(pDevice, pins, pinCount);
    } else {
        WriteOrderedPair(list, CandidatePair(pDevice), standard);
        WriteCustomizedPair(pDevice, list);
    }
}
