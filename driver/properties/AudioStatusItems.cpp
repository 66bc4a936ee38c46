// Items 250-299: audio settings, the multi-channel masks, signal status, the capture-rate limit,
// receiver options and the sub-channel selection.
#include "driver/core/DeviceIdentity.h"
#include "driver/core/ModelTable.h"
#include "driver/properties/CustomItemRanges.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;

// Logs and stores the new volume with no range check; reads of this item go through the GetWord
// row for the same field in kItems, so only writes are logged.
NTSTATUS OnSetAudioVolume(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogAudioVolumeProperty( %d )\n", value);
    StoreShared(pDevice->CustomAnalogAudioVolumeProperty, value);
    return STATUS_SUCCESS;
}

// Same pattern as OnSetAudioVolume for the extra volume word, which kItems also reads back through
// GetWord.
NTSTATUS OnSetAudioVolumeExtra(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogAudioVolumeExtraProperty( %d )\n", value);
    StoreShared(pDevice->CustomAnalogAudioVolumeProperty_Extra, value);
    return STATUS_SUCCESS;
}

// M scope: the device word, and in multi-channel mode the sub-channel's entry as well.
NTSTATUS OnGetAudioPinTopology(CDevice* pDevice, IRP*, PVOID pData) {
    // Starts from the device word; in multi-channel mode the sub-channel's table entry replaces
    // it, and a sub-channel with no entry reads as 0 rather than falling back to the device word.
    ULONG value = LoadShared(pDevice->CustomAnalogAudioPinTopologyProperty);
    if (InMultiChannelMode(pDevice)) {
        const ULONG* pEntry = TableEntry(pDevice->AnalogAudioPinTopologyPropertys, SubChannel(pDevice));
        value = pEntry == nullptr ? 0 : LoadShared(*pEntry);
    }
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

// The device word is written in every mode, so it holds the last value set on any sub-channel; the
// table entry is written as well only in multi-channel mode, and only when TableEntry finds one
// for the current sub-channel.
NTSTATUS OnSetAudioPinTopology(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    StoreShared(pDevice->CustomAnalogAudioPinTopologyProperty, value);
    if (InMultiChannelMode(pDevice)) {
        if (ULONG* pEntry = TableEntry(pDevice->AnalogAudioPinTopologyPropertys, SubChannel(pDevice))) {
            StoreShared(*pEntry, value);
        }
    }
    return STATUS_SUCCESS;
}

// The device-wide audio input follows the video input item; only the per-channel entries are
// written here.
NTSTATUS OnGetAudioInput(CDevice* pDevice, IRP*, PVOID pData) {
    // Same lookup as OnGetAudioPinTopology: the per-channel entry wins in multi-channel mode, a
    // missing entry gives 0, and whichever value is chosen is masked with MASK_M27 before being
    // returned.
    ULONG value = LoadShared(pDevice->AnalogCrossbarAudioInputProperty);
    if (InMultiChannelMode(pDevice)) {
        const ULONG* pEntry = TableEntry(pDevice->AnalogCrossbarAudioInputPropertys, SubChannel(pDevice));
        value = pEntry == nullptr ? 0 : LoadShared(*pEntry);
    }
    WriteWord(pData, value & MASK_M27);
    return STATUS_SUCCESS;
}

// Outside multi-channel mode, or for a sub-channel without an entry, the call still succeeds but
// stores nothing, and the buffer is read only when an entry exists.
NTSTATUS OnSetAudioInput(CDevice* pDevice, IRP*, PVOID pData) {
    if (InMultiChannelMode(pDevice)) {
        if (ULONG* pEntry = TableEntry(pDevice->AnalogCrossbarAudioInputPropertys, SubChannel(pDevice))) {
            StoreShared(*pEntry, ReadWord(pData));
        }
    }
    return STATUS_SUCCESS;
}

// Audio buffers are whole multiples of 16 bytes.
NTSTATUS OnSetAudioFrameOutputSize(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogAudioFrameOutputSizeProperty( %d )\n", value);
    // Rounds up to a multiple of 16: 100 + 15 = 115, and clearing the low four bits gives 112; 0
    // stays 0 and 112 stays 112. Values above 0xFFFFFFF0 are clamped to it first, since adding 15
    // to them would wrap past the ULONG range and round to 0.
    const ULONG rounded = value > 0xFFFFFFF0 ? 0xFFFFFFF0 : (value + 15) & ~15UL;
    StoreShared(pDevice->CustomAnalogAudioFrameOutputSizeProperty, rounded);
    return STATUS_SUCCESS;
}

// Reports only the low four bits of the stored second mask; its setter below just logs the
// requested value and leaves the stored mask as it is.
NTSTATUS OnGetMultiChannelsMask2(CDevice* pDevice, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnGetCustomAnalogVideoMultiChannelsMask2Property()\n");
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoMultiChannelMask2Property) & 0xF);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetMultiChannelsMask2(CDevice*, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomAnalogVideoMultiChannelsMask2PProperty( %d )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

// Same four-bit read for the first mask, whose setter likewise only logs.
NTSTATUS OnGetMultiChannelsMask(CDevice* pDevice, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnGetCustomAnalogVideoMultiChannelsMaskProperty()\n");
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoMultiChannelMaskProperty) & 0xF);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetMultiChannelsMask(CDevice*, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomAnalogVideoMultiChannelsMaskProperty( %d )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

// Any stored value above 1 reads back as 1, so this item only ever reports 0 or 1, while its
// SetWord row in kItems stores whatever is written.
NTSTATUS OnGetSpecialCameraInput(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = LoadShared(pDevice->CustomSpecialCameraInputProperty);
    WriteWord(pData, value > 1 ? 1 : value);
    return STATUS_SUCCESS;
}

// The bridge moves at most this many pixels per second at the full input rate.
constexpr ULONGLONG kPixelRateBudget = 69120000;
// Highest rate left unhalved when CustomCompanyOemGProperty is set on a model in the capture-rate
// group.
constexpr ULONG kOemGRateCap = 30;

// The frame rate the device delivers for the detected signal.
NTSTATUS OnGetCaptureFrameRate(CDevice* pDevice, IRP*, PVOID pData) {
    // The resolution word packs one dimension in its upper 16 bits and the other in its lower 16;
    // the product is formed in 64 bits so that multiplying by the rate later cannot overflow.
    const ULONG resolution = LoadShared(pDevice->CustomAnalogVideoResolutionProperty);
    ULONGLONG pixels = ULONGLONG{resolution >> 16} * (resolution & 0xFFFF);
    ULONG rate = LoadShared(pDevice->CustomAnalogVideoFrameRateProperty);
    // An interleaved signal reports half the stored rate over twice the pixels: 1920 by 1080
    // stored at 60 becomes 4147200 pixels at 30.
    if (LoadShared(pDevice->CustomAnalogVideoInterleavedProperty) != 0) {
        rate /= 2;
        pixels *= 2;
    }
    const UCHAR modelByte = IdentityOf(pDevice).Manufacturer;
    // Only manufacturers that IsCaptureRateGroup accepts are limited. With
    // CustomCompanyOemGProperty set, a rate above 30 is halved by integer division (60 gives 30,
    // 59 gives 29) whatever the pixel count; otherwise, under the pixel-rate rule, 1920 by 1080 at
    // 60 needs 124416000 pixels per second, over the budget, so 30 is reported, while 1920 by 1080
    // at 30 needs 62208000 and stays 30.
    if (IsCaptureRateGroup(modelByte)) {
        if (pDevice->CustomCompanyOemGProperty != 0) {
            if (rate > kOemGRateCap) {
                rate /= 2;
            }
        } else if (CaptureRateRuleOf(modelByte) == CaptureRateByPixelRate &&
                   pixels * rate > kPixelRateBudget) {
            rate /= 2;
        }
    }
    // The rate is halved at most once, so a signal still over the budget after halving is reported
    // at that half rate.
    WriteWord(pData, rate);
    return STATUS_SUCCESS;
}

// Logs and returns the stored delay as is; OnSetHVSyncDelay stores any value without a range
// check.
NTSTATUS OnGetHVSyncDelay(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = LoadShared(pDevice->CustomAnalogVideoHVSyncDelayProperty);
    DbgPrint("CDevice::OnGetCustomAnalogVideoHVSyncDelayProperty( %d )\n", value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetHVSyncDelay(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogVideoHVSyncDelayProperty( %d )\n", value);
    StoreShared(pDevice->CustomAnalogVideoHVSyncDelayProperty, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetSdiHighFpsMode(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = LoadShared(pDevice->CustomAnalogVideoSdiHighFpsProperty);
    DbgPrint("CDevice::OnGetCustomAnalogVideoSdiHighFpsModeProperty( %d, %d )\n", value, value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

// Logs the previous mode next to the new one before storing, so each change shows in the log.
NTSTATUS OnSetSdiHighFpsMode(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogVideoSdiHighFpsModeProperty( %d, %d )\n",
             LoadShared(pDevice->CustomAnalogVideoSdiHighFpsProperty), value);
    StoreShared(pDevice->CustomAnalogVideoSdiHighFpsProperty, value);
    return STATUS_SUCCESS;
}

// The ignore-phase flag is read and written as stored, with logging on both sides and no range
// check.
NTSTATUS OnGetSdiAudioIgnorePhase(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = LoadShared(pDevice->CustomAnalogVideoSDIAudioeIgnorePhaseProperty);
    DbgPrint("CDevice::OnGetCustomAnalogVideoSDIAudioIgnorePhaseProperty( %d )\n", value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetSdiAudioIgnorePhase(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogVideoSDIAudioIgnorePhaseProperty( %d )\n", value);
    StoreShared(pDevice->CustomAnalogVideoSDIAudioeIgnorePhaseProperty, value);
    return STATUS_SUCCESS;
}

// The 5V power-support word follows the same read-and-log pattern, and its setter stores any value
// given.
NTSTATUS OnGet5vPowerSupport(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = LoadShared(pDevice->CustomAnalogVideo5vPowerSupportProperty);
    DbgPrint("CDevice::OnGetCustomAnalogVideo5vPowerSupportProperty( %d )\n", value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnSet5vPowerSupport(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomAnalogVideo5vPowerSupportProperty( %d )\n", value);
    StoreShared(pDevice->CustomAnalogVideo5vPowerSupportProperty, value);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM WordItem(ULONG id) {
    // Pairs GetWord and SetWord on the same settings field, for items that need no logging,
    // masking or per-channel handling.
    return Item(id, GetWord<Field>, SetWord<Field>);
}

// The reserved rows answer with Succeed, the RESERVED_259 row having no getter and RESERVED_286 no
// setter; the SDI signal status and capture frame rate rows have no setter, and the scale type row
// reads and writes the per-sub-channel table through GetEntry and SetEntry.
const KSPROPERTY_ITEM kItems[] = {
    WordItem<&S::CustomAnalogAudioStereoSystemProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_STEREO_SYSTEM),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_VOLUME, GetWord<&S::CustomAnalogAudioVolumeProperty>,
         On<OnSetAudioVolume>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PIN_TOPOLOGY, On<OnGetAudioPinTopology>,
         On<OnSetAudioPinTopology>),
    WordItem<&S::CustomAnalogAudioSampleFrequencyProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_SAMPLE_FREQUENCY),
    WordItem<&S::CustomAnalogAudioPassThroughProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PASS_THROUGH),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT, On<OnGetAudioInput>, On<OnSetAudioInput>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_FRAME_OUTPUT_SIZE,
         GetWord<&S::CustomAnalogAudioFrameOutputSizeProperty>, On<OnSetAudioFrameOutputSize>),
    WordItem<&S::CustomAnalogAudio8chI2sEnableProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_8CH_I2S_ENABLE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_VOLUME_EXTRA, GetWord<&S::CustomAnalogAudioVolumeProperty_Extra>,
         On<OnSetAudioVolumeExtra>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_259, nullptr, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_CHANNELS_MASK2, On<OnGetMultiChannelsMask2>,
         On<OnSetMultiChannelsMask2>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_CHANNELS_MASK, On<OnGetMultiChannelsMask>,
         On<OnSetMultiChannelsMask>),
    Item(KSPROPERTY_CUSTOM_SET_SPECIAL_CAMERA_INPUT, On<OnGetSpecialCameraInput>,
         SetWord<&S::CustomSpecialCameraInputProperty>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SDI_SIGNAL_STATUS,
         GetWord<&S::CustomAnalogVideoSdiSingalStatusProperty>, nullptr),
    WordItem<&S::CustomAnalogVideoDirectDMAProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DIRECT_DMA),
    WordItem<&S::CustomAnalogVideoSubEncoderEnableProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SUB_ENCODER_ENABLE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CAPTURE_FRAME_RATE, On<OnGetCaptureFrameRate>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SCALE_TYPE,
         GetEntry<&S::CustomAnalogVideoScaleTypeProperty, BySubChannel, MASK_M>,
         SetEntry<&S::CustomAnalogVideoScaleTypeProperty>),
    WordItem<&S::CustomCompanyMedicalProperty>(KSPROPERTY_CUSTOM_SET_COMPANY_MEDICAL),
    WordItem<&S::CustomAnalogVideoHotPlugEnableProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_HOT_PLUG_ENABLE),
    WordItem<&S::CustomAnalogVideoRGBColorConvertColorRangeProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_RGB_COLOR_CONVERT_COLOR_RANGE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_HV_SYNC_DELAY, On<OnGetHVSyncDelay>, On<OnSetHVSyncDelay>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_281, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_282, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_283, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SDI_HIGH_FPS_MODE, On<OnGetSdiHighFpsMode>,
         On<OnSetSdiHighFpsMode>),
    WordItem<&S::CustomAnalogVideoNosgTimeoutMethodProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_NOSG_TIMEOUT_METHOD),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_286, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SDI_AUDIO_IGNORE_PHASE, On<OnGetSdiAudioIgnorePhase>,
         On<OnSetSdiAudioIgnorePhase>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_5V_POWER_SUPPORT, On<OnGet5vPowerSupport>,
         On<OnSet5vPowerSupport>),
    WordItem<&S::CustomAnalogActiveSubChannelNumberProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER),
};

}  // namespace

// Exported through CustomItemRanges.h; InstallCustomPropertyTables copies these rows into the
// joined custom set third, after the device and receiver ranges.
const ITEM_RANGE g_AudioStatusItems = Range(kItems);
