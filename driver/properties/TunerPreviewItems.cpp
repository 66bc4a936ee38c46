// Items 300-399: digital tuner status, per-filter colour gains, preview parameters and counters,
// the customized timing table and further receiver options.
#include "driver/core/DriverGuids.h"
#include "driver/properties/CustomItemRanges.h"
#include "driver/properties/CustomizedTiming.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;

// Marks a filter without a digital tuner; it is never a valid index into DigitalTuner.
constexpr ULONG kNoTuner = 0xFFFFFFFF;
// Stored when a caller sets the auto-scan timeout to 0.
constexpr ULONG kAutoScanDefaultTimeout = 3000;

// The digital tuner filters A and B by their reference GUIDs; any other filter has no tuner, and
// the tuner items then succeed without reading or writing anything.
ULONG TunerOfRequest(IRP* pIrp) {
    // Only these two reference GUIDs map to tuner 0 and 1.
    static constexpr GUID kTunerA = DriverTemplateGuid(0x0000);
    static constexpr GUID kTunerB = DriverTemplateGuid(0x0080);
    const GUID* pReference = FilterReferenceOfRequest(pIrp);
    // A filter without a descriptor gives a null reference and so counts as having no tuner.
    if (pReference == nullptr) {
        return kNoTuner;
    }
    if (*pReference == kTunerA) {
        return 0;
    }
    return *pReference == kTunerB ? 1 : kNoTuner;
}

template <ULONG DIGITAL_TUNER_SETTINGS::*Field>
NTSTATUS OnGetTunerWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG tuner = TunerOfRequest(pIrp);
    // Without a tuner the value buffer is left as the caller sent it, and the request still
    // succeeds.
    if (tuner != kNoTuner) {
        WriteWord(pData, LoadShared(pDevice->DigitalTuner[tuner].*Field));
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnGetTunerFrequency(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG tuner = TunerOfRequest(pIrp);
    if (tuner != kNoTuner) {
        const DIGITAL_TUNER_SETTINGS& settings = pDevice->DigitalTuner[tuner];
        // The answer is the product of the two words, e.g. 100 x 1000 answers 100000.
        WriteWord(pData, LoadShared(settings.CurrentFrequency) * LoadShared(settings.FrequencyMultiplier));
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnGetTunerKey(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG tuner = TunerOfRequest(pIrp);
    if (tuner != kNoTuner) {
        // Key word i goes to the 4-byte slot i of the buffer, in key order.
        for (ULONG i = 0; i < SETTING_TUNER_KEYS; ++i) {
            WriteWord(pData, LoadShared(pDevice->DigitalTuner[tuner].EncryptKey[i]), i);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetTunerKey(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG tuner = TunerOfRequest(pIrp);
    if (tuner != kNoTuner) {
        // The set writes the same slots the get reads, so a get after a set returns the caller's
        // words.
        for (ULONG i = 0; i < SETTING_TUNER_KEYS; ++i) {
            StoreShared(pDevice->DigitalTuner[tuner].EncryptKey[i], ReadWord(pData, i));
        }
    }
    return STATUS_SUCCESS;
}

// Preview items print the sub-channel and the value.
NTSTATUS OnGetPreviewResolution(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The entry is read first and the print reads it back from the buffer, so the log shows the
    // masked answer.
    GetEntryOn<&S::CustomPreviewVideoResolutionProperty, BySubChannel, MASK_M>(pDevice, pIrp, pData);
    DbgPrint("CDevice::OnGetCustomPreviewVideoResolutionProperty( %d x%d )\n", SubChannel(pDevice),
             ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetPreviewResolution(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The set logs the caller's raw value before it is stored with FLAG_CHOSEN.
    DbgPrint("CDevice::OnSetCustomPreviewVideoResolutionProperty( %d x%d )\n", SubChannel(pDevice),
             ReadWord(pData));
    return SetEntryOn<&S::CustomPreviewVideoResolutionProperty, BySubChannel, FLAG_CHOSEN>(pDevice, pIrp,
                                                                                           pData);
}

NTSTATUS OnGetPreviewAudioFrequency(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // MASK_NONE returns the entry with all flag bits intact.
    GetEntryOn<&S::CustomPreviewAudioSampleFrequencyProperty, BySubChannel, MASK_NONE>(pDevice, pIrp, pData);
    DbgPrint("CDevice::OnGetCustomPreviewAudioSampleFrequencyProperty( %d x %d )\n", SubChannel(pDevice),
             ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetPreviewAudioFrequency(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomPreviewAudioSampleFrequencyProperty( %d x %d )\n", SubChannel(pDevice),
             ReadWord(pData));
    // A flag of 0 stores the value without adding any flag, unlike the resolution set.
    return SetEntryOn<&S::CustomPreviewAudioSampleFrequencyProperty, BySubChannel, 0>(pDevice, pIrp, pData);
}

// A word with a debug line on get and on set.
#define KV_LOGGED_WORD(Name, Field)                                       \
    NTSTATUS OnGet##Name(CDevice* pDevice, IRP*, PVOID pData) {           \
        const ULONG value = LoadShared(pDevice->Field);                   \
        DbgPrint("CDevice::OnGetCustom" #Name "Property( %d )\n", value); \
        WriteWord(pData, value);                                          \
        return STATUS_SUCCESS;                                            \
    }                                                                     \
    NTSTATUS OnSet##Name(CDevice* pDevice, IRP*, PVOID pData) {           \
        const ULONG value = ReadWord(pData);                              \
        DbgPrint("CDevice::OnSetCustom" #Name "Property( %d )\n", value); \
        StoreShared(pDevice->Field, value);                               \
        return STATUS_SUCCESS;                                            \
    }

// Each line defines an OnGet and OnSet pair named after its first argument, e.g.
// OnGetAnalogVideoMaxChannelSize.
KV_LOGGED_WORD(AnalogVideoNativeColorSpace, CustomAnalogVideoNativeColorSpaceProperty)
KV_LOGGED_WORD(AnalogVideoMaxChannelSize, CustomAnalogVideoMaxChannelSizeProperty)
KV_LOGGED_WORD(AnalogVideoNativeColorDeep, CustomAnalogVideoNativeColorDeepProperty)
#undef KV_LOGGED_WORD

NTSTATUS OnGetSeamlessSwitch(CDevice* pDevice, IRP*, PVOID pData) {
    // Only the get logs; the item's set uses the plain SetWord.
    const ULONG value = LoadShared(pDevice->CustomAnalogVideoSeamlessSwitchProperty);
    DbgPrint("CDevice::OnGetCustomAnalogVideoSeamlessSwitchProperty( %d )\n", value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

// The crop rectangle X, Y, W, H of the sub-channel.
NTSTATUS OnGetCrop(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG channel = SubChannel(pDevice);
    // The four tables supply words 0-3 in X, Y, W, H order.
    const ULONG* tables[] = {pDevice->CustomAnalogVideoCropXProperty, pDevice->CustomAnalogVideoCropYProperty,
                             pDevice->CustomAnalogVideoCropWProperty,
                             pDevice->CustomAnalogVideoCropHProperty};
    for (ULONG i = 0; i < 4; ++i) {
        // An out-of-range sub-channel answers four zeros.
        WriteWord(pData, channel < SETTING_CHANNELS ? LoadShared(tables[i][channel]) : 0, i);
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetCrop(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG channel = SubChannel(pDevice);
    // An out-of-range sub-channel stores nothing yet still succeeds.
    if (channel >= SETTING_CHANNELS) {
        return STATUS_SUCCESS;
    }
    ULONG* tables[] = {pDevice->CustomAnalogVideoCropXProperty, pDevice->CustomAnalogVideoCropYProperty,
                       pDevice->CustomAnalogVideoCropWProperty, pDevice->CustomAnalogVideoCropHProperty};
    for (ULONG i = 0; i < 4; ++i) {
        StoreShared(tables[i][channel], ReadWord(pData, i));
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetAutoScanTimeout(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    // 0 selects the default timeout; any other value is stored as given.
    StoreShared(pDevice->AnalogCrossbarVideoInputAutoScanTimeOutProperty,
                value == 0 ? kAutoScanDefaultTimeout : value);
    return STATUS_SUCCESS;
}

// Takes the raw handler signature and needs no device; it always answers 0 in the first word.
NTSTATUS GetZero(IRP*, KSIDENTIFIER*, PVOID pData) {
    WriteWord(pData, 0);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM WordItem(ULONG id) {
    // A plain word item: get and set move the settings word unchanged.
    return Item(id, GetWord<Field>, SetWord<Field>);
}
// F scope: the filter's channel, stored unchanged.
template <auto Table>
constexpr KSPROPERTY_ITEM FilterChannelItem(ULONG id) {
    // Both get and set address the filter's channel entry, with no mask or flag, so a request on a
    // non-capture filter reaches no entry.
    return Item(id, GetEntry<Table, ByFilterChannel>, SetEntry<Table, ByFilterChannel>);
}

// The AI native output and clone output items are set-only and address the entry named by the
// filter context's first word. The frame-count items for 1-3 read fixed entries while the first
// uses GetEntry's default scope. Size arguments such as 16 for the key, 32 for reserved 342 and
// the record sizes for timing and crop set each item's data length.
const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_BANDWIDTH,
         On<OnGetTunerWord<&DIGITAL_TUNER_SETTINGS::Bandwidth>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_FREQUENCY, On<OnGetTunerFrequency>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_SIGNAL_SNR,
         On<OnGetTunerWord<&DIGITAL_TUNER_SETTINGS::SignalSnr>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_SIGNAL_BER,
         On<OnGetTunerWord<&DIGITAL_TUNER_SETTINGS::SignalBer>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_SIGNAL_PER,
         On<OnGetTunerWord<&DIGITAL_TUNER_SETTINGS::SignalPer>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DIGITAL_TUNER_ENCRYPT_KEY, On<OnGetTunerKey>, On<OnSetTunerKey>, 16),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_AI_NATIVE_OUTPUT, nullptr,
         SetEntry<&S::CustomAnalogVideoAINativeOutputProperty, ByFilterFirstWord>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_341, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_342, Succeed, Succeed, 32),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_343, Succeed, nullptr),
    FilterChannelItem<&S::AnalogVideoProcAmpBrightnessProperty_R>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_BRIGHTNESS_R),
    FilterChannelItem<&S::AnalogVideoProcAmpBrightnessProperty_G>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_BRIGHTNESS_G),
    FilterChannelItem<&S::AnalogVideoProcAmpBrightnessProperty_B>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_BRIGHTNESS_B),
    FilterChannelItem<&S::AnalogVideoProcAmpContrastProperty_R>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_CONTRAST_R),
    FilterChannelItem<&S::AnalogVideoProcAmpContrastProperty_G>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_CONTRAST_G),
    FilterChannelItem<&S::AnalogVideoProcAmpContrastProperty_B>(
        KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_CONTRAST_B),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_RESOLUTION, On<OnGetPreviewResolution>,
         On<OnSetPreviewResolution>),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_FRAME_COUNTS,
         GetEntry<&S::CustomPreviewVideoFrameCountsProperty>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_FRAME_COUNTS_1,
         GetEntry<&S::CustomPreviewVideoFrameCountsProperty, ByFixedIndex<1>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_FRAME_COUNTS_2,
         GetEntry<&S::CustomPreviewVideoFrameCountsProperty, ByFixedIndex<2>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_FRAME_COUNTS_3,
         GetEntry<&S::CustomPreviewVideoFrameCountsProperty, ByFixedIndex<3>>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_355, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_356, GetZero, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_AUDIO_SAMPLE_FREQUENCY, On<OnGetPreviewAudioFrequency>,
         On<OnSetPreviewAudioFrequency>),
    Item(KSPROPERTY_CUSTOM_SET_PREVIEW_AUDIO_FRAME_COUNTS,
         GetEntry<&S::CustomPreviewAudioFrameCountsProperty>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_362, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_370, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_371, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, GetCustomizedTiming, SetCustomizedTiming,
         sizeof(CUSTOM_TIMING_RECORD)),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_373, Succeed, nullptr),
    WordItem<&S::CustomAnalogVideoCustomizedResolutionAsDefaultProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION_AS_DEFAULT),
    WordItem<&S::CustomAnalogVideoCustomizedFrameRateInfosProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_FRAME_RATE_INFOS),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_378, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_NATIVE_COLOR_SPACE, On<OnGetAnalogVideoNativeColorSpace>,
         On<OnSetAnalogVideoNativeColorSpace>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SEAMLESS_SWITCH, On<OnGetSeamlessSwitch>,
         SetWord<&S::CustomAnalogVideoSeamlessSwitchProperty>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAX_CHANNEL_SIZE, On<OnGetAnalogVideoMaxChannelSize>,
         On<OnSetAnalogVideoMaxChannelSize>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEBOUNDARY_TYPE,
         GetEntry<&S::CustomAnalogVideoDeboundaryTypeProperty, BySubChannel, MASK_M>,
         SetEntry<&S::CustomAnalogVideoDeboundaryTypeProperty, BySubChannel, FLAG_CHOSEN>),
    WordItem<&S::CustomAnalogVideoVbiTimeCodeLineProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VBI_TIME_CODE_LINE),
    WordItem<&S::CustomAnalogVideoNosgLogoProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_NOSG_LOGO),
    WordItem<&S::CustomAnalogVideoBT2020toBT709Property>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_BT2020_TO_BT709),
    WordItem<&S::CustomAnalogVideoOemFBT2020toBT709Property>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_OEMF_BT2020_TO_BT709),
    WordItem<&S::CustomAnalogVideoInterleavedPinConfigProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INTERLEAVED_PIN_CONFIG),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CROP, On<OnGetCrop>, On<OnSetCrop>, sizeof(CUSTOM_CROP_RECORD)),
    WordItem<&S::CustomAnalogVideoSDILevelBSupportProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SDI_LEVEL_B_SUPPORT),
    WordItem<&S::AnalogCrossbarVideoInputAutoScanMaskProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_MASK),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_TIMEOUT,
         GetWord<&S::AnalogCrossbarVideoInputAutoScanTimeOutProperty>, On<OnSetAutoScanTimeout>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_NATIVE_COLOR_DEEP, On<OnGetAnalogVideoNativeColorDeep>,
         On<OnSetAnalogVideoNativeColorDeep>),
    WordItem<&S::CustomAnalogVideoNosgLogoDurationProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_NOSG_LOGO_DURATION),
    WordItem<&S::CustomAnalogVideoVbiTypeProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VBI_TYPE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_CHANNEL_SUPPORT_NATIVE,
         GetWord<&S::CustomAnalogVideoMultiChannelSupportProperty_Native>, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_398, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CLONE_OUTPUT, nullptr,
         SetEntry<&S::CustomAnalogVideoCloneOutputProperty, ByFilterFirstWord>),
};

}  // namespace

// Exposes the item array, in this order, as the tuner and preview range.
const ITEM_RANGE g_TunerPreviewItems = Range(kItems);
