// Items 400-452: the encoder parameters of each stream (32-entry tables by sub-channel). Gets
// return the entry masked, sets store it marked as chosen; several also keep the standard
// video-compression tables in step.
#include "driver/core/DriverGuids.h"
#include "driver/properties/CustomItemRanges.h"
#include "driver/streaming/FilterEdits.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;
using STREAM_TABLE = ULONG (CDeviceSettings::*)[SETTING_STREAMS];

// The debug lines of the named encoder items: "CDevice::OnGetCustomEncoderVideo<Name>Property".
template <STREAM_TABLE Table, const char* GetLine, const char* SetLine>
NTSTATUS OnGetLogged(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // GetEntryOn writes the masked entry, or 0 outside the table, and the log reads the answer
    // back from the buffer, so it shows exactly what the client receives.
    GetEntryOn<Table, BySubChannel, MASK_M>(pDevice, pIrp, pData);
    DbgPrint(GetLine, SubChannel(pDevice), ReadWord(pData));
    return STATUS_SUCCESS;
}

// Also writes the value into `Mirror` (with `MirrorFlag`) at the same sub-channel.
template <STREAM_TABLE Table, ULONG Flag, const char* SetLine, STREAM_TABLE Mirror = nullptr,
          ULONG MirrorFlag = 0>
NTSTATUS OnSetLogged(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The channel and the value are read once and serve the log, the store and the mirror alike.
    const ULONG channel = SubChannel(pDevice);
    const ULONG value = ReadWord(pData);
    // Logging before the store means a value for a channel outside the table still shows, although
    // SetEntryOn drops it.
    if (SetLine != nullptr) {
        DbgPrint(SetLine, channel, value);
    }
    SetEntryOn<Table, BySubChannel, Flag>(pDevice, pIrp, pData);
    // The mirror gets the raw value with MirrorFlag, not Flag. TableEntry's null for an
    // out-of-range channel skips the mirror just as SetEntryOn skips the main table, and without a
    // mirror the branch compiles away.
    if constexpr (Mirror != nullptr) {
        if (ULONG* pEntry = TableEntry(pDevice->*Mirror, channel)) {
            StoreShared(*pEntry, value | MirrorFlag);
        }
    }
    return STATUS_SUCCESS;
}

// Each name yields a get and a set format string with the channel first and the value second. They
// are namespace-scope arrays so they can be template arguments, and the get strings carry
// maybe_unused.
#define KV_ENCODER_LINES(Name)                                            \
    [[maybe_unused]] constexpr char kGet##Name[] =                        \
        "CDevice::OnGetCustomEncoderVideo" #Name "Property( %d x %d )\n"; \
    constexpr char kSet##Name[] = "CDevice::OnSetCustomEncoderVideo" #Name "Property( %d x %d )\n";
KV_ENCODER_LINES(Format)
KV_ENCODER_LINES(Resolution)
KV_ENCODER_LINES(SkipFrameRate)
KV_ENCODER_LINES(BitRate)
KV_ENCODER_LINES(Quality)
KV_ENCODER_LINES(Gop)
KV_ENCODER_LINES(BitRateMode)
KV_ENCODER_LINES(Profile)
KV_ENCODER_LINES(AspectRatio)
KV_ENCODER_LINES(Level)
KV_ENCODER_LINES(Entropy)
KV_ENCODER_LINES(MaxQP)
KV_ENCODER_LINES(MinQP)
KV_ENCODER_LINES(AvgFrameRate)
#undef KV_ENCODER_LINES
// Key frames are requested only: no get line.
constexpr char kSetKeyFrame[] = "CDevice::OnSetCustomEncoderVideoKeyFrameProperty( %d x %d )\n";

// A video capture filter's reference GUID names its use in bytes 13 and 14.
bool IsVideoCaptureFilter(const GUID* pReference) {
    if (pReference == nullptr) {
        return false;
    }
    // The two bytes are read high byte first, so 0x12 then 0x34 give 0x1234; a null reference
    // counts as not a video capture filter.
    const USHORT use = static_cast<USHORT>((pReference->Data4[5] << 8) | pReference->Data4[6]);
    // Either of the two uses counts; any other use skips the range rebuild.
    return use == DriverGuidVideoCaptureFilter || use == DriverGuidVirtualVideoFilter;
}

// A new encoder format is offered at the next negotiation: the capture pin's first ranges are
// rebuilt as a decoder-standard request rebuilds them.
NTSTATUS OnSetFormat(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The format is stored first so the rebuilt ranges offer it. The rebuild runs only for a video
    // capture or virtual video filter with a capture filter behind the request, and the set
    // succeeds either way.
    OnSetLogged<&S::CustomEncoderVideoFormatProperty, FLAG_CHOSEN, kSetFormat>(pDevice, pIrp, pData);
    if (IsVideoCaptureFilter(FilterReferenceOfRequest(pIrp)) && CaptureFilterOfRequest(pIrp) != nullptr) {
        RefreshRangesForStandard(KsGetFilterFromIrp(pIrp));
    }
    return STATUS_SUCCESS;
}

// X, Y and W are stored as given; H carries the chosen mark.
NTSTATUS OnGetCrop(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG channel = SubChannel(pDevice);
    // The four tables are indexed by the same sub-channel and written, in the order X, Y, W and H,
    // as words 0 to 3 of the record.
    const ULONG* tables[] = {
        pDevice->CustomEncoderVideoCropXProperty, pDevice->CustomEncoderVideoCropYProperty,
        pDevice->CustomEncoderVideoCropWProperty, pDevice->CustomEncoderVideoCropHProperty};
    ULONG words[4] = {};
    // An out-of-range channel still gets four words, all 0, and the mask on all four also strips
    // H's chosen mark.
    if (channel < SETTING_STREAMS) {
        for (ULONG i = 0; i < 4; ++i) {
            words[i] = LoadShared(tables[i][channel]) & MASK_M;
        }
    }
    for (ULONG i = 0; i < 4; ++i) {
        WriteWord(pData, words[i], i);
    }
    DbgPrint("CDevice::OnGetCustomEncoderVideoCropProperty( %d x %d x %d x %d x %d )\n", channel, words[0],
             words[1], words[2], words[3]);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetCrop(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG channel = SubChannel(pDevice);
    // The whole record is read before logging; words 0 to 3 are X, Y, W and H.
    const ULONG words[4] = {ReadWord(pData, 0), ReadWord(pData, 1), ReadWord(pData, 2), ReadWord(pData, 3)};
    DbgPrint("CDevice::OnSetCustomEncoderVideoCropProperty( %d x %d x %d x %d x %d )\n", channel, words[0],
             words[1], words[2], words[3]);
    // The request is logged before the range check, and an out-of-range channel succeeds without
    // storing anything.
    if (channel >= SETTING_STREAMS) {
        return STATUS_SUCCESS;
    }
    StoreShared(pDevice->CustomEncoderVideoCropXProperty[channel], words[0]);
    StoreShared(pDevice->CustomEncoderVideoCropYProperty[channel], words[1]);
    StoreShared(pDevice->CustomEncoderVideoCropWProperty[channel], words[2]);
    StoreShared(pDevice->CustomEncoderVideoCropHProperty[channel], words[3] | FLAG_CHOSEN);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

// A C32 item with the e and m flags, without debug lines.
template <STREAM_TABLE Table>
constexpr KSPROPERTY_ITEM EncoderItem(ULONG id) {
    // The get masks with MASK_M and the set adds FLAG_CHOSEN, both on the sub-channel index; these
    // items log nothing.
    return Item(id, GetEntry<Table, BySubChannel, MASK_M>, SetEntry<Table, BySubChannel, FLAG_CHOSEN>);
}
// The same with the debug lines of its name.
template <STREAM_TABLE Table, const char* GetLine, const char* SetLine>
constexpr KSPROPERTY_ITEM LoggedItem(ULONG id) {
    // Both handlers use the name's lines; the set marks the value chosen and mirrors nothing.
    return Item(id, On<OnGetLogged<Table, GetLine, SetLine>>, On<OnSetLogged<Table, FLAG_CHOSEN, SetLine>>);
}

// Rows must stay in ascending identifier order for the joined table. Quality and GOP also mirror
// into the standard compression quality and keyframe-rate tables. Key frame is set-only and stored
// unmarked in its own table and the override-keyframe table. Crop takes a four-word record, and
// both frame count identifiers read the same table unmasked, flags included.
const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_FORMAT,
         On<OnGetLogged<&S::CustomEncoderVideoFormatProperty, kGetFormat, kSetFormat>>, On<OnSetFormat>),
    LoggedItem<&S::CustomEncoderVideoResolutionProperty, kGetResolution, kSetResolution>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_RESOLUTION),
    LoggedItem<&S::CustomEncoderVideoSkipFrameRateProperty, kGetSkipFrameRate, kSetSkipFrameRate>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_SKIP_FRAME_RATE),
    LoggedItem<&S::CustomEncoderVideoBitRateProperty, kGetBitRate, kSetBitRate>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BIT_RATE),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_QUALITY,
         On<OnGetLogged<&S::CustomEncoderVideoQualityProperty, kGetQuality, kSetQuality>>,
         On<OnSetLogged<&S::CustomEncoderVideoQualityProperty, FLAG_CHOSEN, kSetQuality,
                        &S::AnalogVideoCompressionQualityProperty, FLAG_CHOSEN>>),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP,
         On<OnGetLogged<&S::CustomEncoderVideoGopProperty, kGetGop, kSetGop>>,
         On<OnSetLogged<&S::CustomEncoderVideoGopProperty, FLAG_CHOSEN, kSetGop,
                        &S::AnalogVideoCompressionKeyframeRateProperty, FLAG_CHOSEN>>),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_KEY_FRAME, nullptr,
         On<OnSetLogged<&S::CustomEncoderVideoKeyFrameProperty, 0, kSetKeyFrame,
                        &S::AnalogVideoCompressionOverrideKeyframeProperty, 0>>),
    LoggedItem<&S::CustomEncoderVideoBitRateModeProperty, kGetBitRateMode, kSetBitRateMode>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BIT_RATE_MODE),
    EncoderItem<&S::CustomEncoderVideoQPStepProperty>(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_QP_STEP),
    EncoderItem<&S::CustomEncoderVideoPeakBitRateProperty>(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_PEAK_BIT_RATE),
    EncoderItem<&S::CustomEncoderVideoTroughQualityProperty>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_TROUGH_QUALITY),
    EncoderItem<&S::CustomEncoderVideoBframesPerKeyframeProperty>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BFRAMES_PER_KEYFRAME),
    LoggedItem<&S::CustomEncoderVideoProfileProperty, kGetProfile, kSetProfile>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_PROFILE),
    LoggedItem<&S::CustomEncoderVideoAspectRatioProperty, kGetAspectRatio, kSetAspectRatio>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_ASPECT_RATIO),
    LoggedItem<&S::CustomEncoderVideoLevelProperty, kGetLevel, kSetLevel>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_LEVEL),
    LoggedItem<&S::CustomEncoderVideoEntropyProperty, kGetEntropy, kSetEntropy>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_ENTROPY),
    LoggedItem<&S::CustomEncoderVideoMaxQPProperty, kGetMaxQP, kSetMaxQP>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_MAX_QP),
    LoggedItem<&S::CustomEncoderVideoMinQPProperty, kGetMinQP, kSetMinQP>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_MIN_QP),
    LoggedItem<&S::CustomEncoderVideoAvgFrameRateProperty, kGetAvgFrameRate, kSetAvgFrameRate>(
        KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_AVG_FRAME_RATE),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_CROP, On<OnGetCrop>, On<OnSetCrop>, sizeof(CUSTOM_CROP_RECORD)),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_QUEUE_BUFFER_SIZE,
         GetWord<&S::CustomEncoderVideoQueueBufferSizeProperty>,
         SetWord<&S::CustomEncoderVideoQueueBufferSizeProperty>),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_FRAME_COUNTS,
         GetEntry<&S::CustomEncoderVideoFrameCountsProperty>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_FRAME_COUNTS_2,
         GetEntry<&S::CustomEncoderVideoFrameCountsProperty>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_432, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_433, Succeed, nullptr),
    EncoderItem<&S::CustomEncoderAudioFormatProperty>(KSPROPERTY_CUSTOM_SET_ENCODER_AUDIO_FORMAT),
    EncoderItem<&S::CustomEncoderAudioFrequencyProperty>(KSPROPERTY_CUSTOM_SET_ENCODER_AUDIO_FREQUENCY),
    EncoderItem<&S::CustomEncoderAudioBitRateProperty>(KSPROPERTY_CUSTOM_SET_ENCODER_AUDIO_BIT_RATE),
};

}  // namespace

// The range joins the set's table, which keeps all ranges in ascending identifier order.
const ITEM_RANGE g_EncoderItems = Range(kItems);
