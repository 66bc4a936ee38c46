// Items 200-249: input selection, the channel switcher, picture processing choices and the
// receiver's geometry settings.
#include "driver/core/DeviceIdentity.h"
#include "driver/core/ModelTable.h"
#include "driver/hardware/Pl4460.h"
#include "driver/hardware/VideoControl.h"
#include "driver/properties/CustomItemRanges.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;

// The PL4460 models also run the filter choices in the chip, from the channel-0 entry.
template <void (*Program)(CDevice*, ULONG), ULONG (*ModeOf)(ULONG)>
void ProgramPl4460Mode(CDevice* pDevice, const ULONG (&table)[SETTING_CHANNELS]) {
    // Models without PL4460 modes return before CBoardAccess is built, so their supervision thread
    // is never stopped.
    if (!HasPl4460Modes(ModelTraitsOf(pDevice))) {
        return;
    }
    // The chip is always programmed from entry 0 after masking bits 27 and 31, even when the set
    // just went to another sub-channel's entry.
    const ULONG mode = ModeOf(LoadShared(table[0]) & MASK_M);
    // The mode is computed before the board bracket opens, so supervision is held only for the
    // Program call.
    CBoardAccess access(pDevice);
    Program(pDevice, mode);
}
// Stored value 0 gives mode 3 and 3 gives 0; 4 wraps to 0xFFFFFFFF.
ULONG DeinterlaceModeOf(ULONG value) {
    return 3 - value;  // out-of-range results program nothing
}
ULONG OnOffModeOf(ULONG value) {
    // Any nonzero choice maps to mode 0, and 0 maps to mode 3.
    return value != 0 ? 0 : 3;
}

NTSTATUS OnSetDeinterlaceType(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The stored entry carries FLAG_CHOSEN; the result of the set is not passed on, and the
    // handler reports success either way.
    SetEntryOn<&S::CustomAnalogVideoDeinterlaceTypeProperty, BySubChannel, FLAG_CHOSEN>(pDevice, pIrp, pData);
    // The chip is programmed only after the entry is stored, so table[0] already holds this set's
    // value when the request addresses channel 0.
    ProgramPl4460Mode<SetPL4460Deinterlace, DeinterlaceModeOf>(
        pDevice, pDevice->CustomAnalogVideoDeinterlaceTypeProperty);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetDemiseType(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    SetEntryOn<&S::CustomAnalogVideoDemiseTypeProperty, BySubChannel, FLAG_CHOSEN>(pDevice, pIrp, pData);
    ProgramPl4460Mode<SetPL4460Demise, OnOffModeOf>(pDevice, pDevice->CustomAnalogVideoDemiseTypeProperty);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetDenoiseType(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    SetEntryOn<&S::CustomAnalogVideoDenoiseTypeProperty, BySubChannel, FLAG_CHOSEN>(pDevice, pIrp, pData);
    ProgramPl4460Mode<SetPL4460Denoise, OnOffModeOf>(pDevice, pDevice->CustomAnalogVideoDenoiseTypeProperty);
    return STATUS_SUCCESS;
}

// The per-channel video input is kept only by the multi-channel models in multi-channel mode.
bool KeepsChannelInputs(CDevice* pDevice) {
    // Both conditions must hold; a multi-channel model outside multi-channel mode uses only the
    // single input word.
    return IsMultiChannelModel(IdentityOf(pDevice)) && InMultiChannelMode(pDevice);
}

NTSTATUS OnGetVideoInput(CDevice* pDevice, IRP*, PVOID pData) {
    ULONG value = LoadShared(pDevice->AnalogCrossbarVideoInputProperty);
    if (KeepsChannelInputs(pDevice)) {
        // The single input word is replaced by the sub-channel's entry, and an out-of-range
        // sub-channel answers 0 rather than falling back.
        const ULONG* pEntry = TableEntry(pDevice->AnalogCrossbarVideoInputPropertys, SubChannel(pDevice));
        value = pEntry == nullptr ? 0 : LoadShared(*pEntry);
    }
    // Bit 27 is cleared from whichever word was chosen.
    WriteWord(pData, value & MASK_M27);
    return STATUS_SUCCESS;
}

// Selecting an input ends the automatic scan, moves the audio input with it and programs the
// decoder's input multiplexer.
NTSTATUS OnSetVideoInput(CDevice* pDevice, IRP*, PVOID pData) {
    ULONG video = ReadWord(pData);
    // The auto-scan word is cleared before anything else, on every model and input.
    StoreShared(pDevice->AnalogCrossbarVideoInputAutoScanProperty, ULONG{0});
    if (KeepsChannelInputs(pDevice)) {
        // The per-channel entry keeps the value as the caller sent it, before the remapping below.
        if (ULONG* pEntry = TableEntry(pDevice->AnalogCrossbarVideoInputPropertys, SubChannel(pDevice))) {
            StoreShared(*pEntry, video);
        }
    }
    // Audio starts from its stored value, so inputs the mapping does not cover leave it unchanged.
    ULONG audio = LoadShared(pDevice->AnalogCrossbarAudioInputProperty);
    // On SD decoder boards input 2 is folded into 0 and inputs 0-2 all select audio 2; e.g. video
    // 2 stores video 0, audio 2.
    if (ModelTraitsOf(pDevice).SdDecoderBoard) {
        if (video == 2) {
            video = 0;
        }
        if (video <= 1) {
            audio = 2;
        }
    } else if (video == 2) {
        audio = 4;
    } else if (video == 3) {
        video = 0;
        audio = 3;
    } else if (video <= 1) {
        audio = 3;
    }
    StoreShared(pDevice->AnalogCrossbarVideoInputProperty, video);
    StoreShared(pDevice->AnalogCrossbarAudioInputProperty, audio);
    // Called last, once both input words hold the mapped values.
    SelectVideoInput(pDevice);
    return STATUS_SUCCESS;
}

// 1-3 the detected protection; CGMS-A alone counts as 3.
NTSTATUS OnGetCopyProtection(CDevice* pDevice, IRP*, PVOID pData) {
    ULONG value = LoadShared(pDevice->AnalogCopyProtMacrovisionProperty);
    // CGMS-A counts only when no Macrovision value is present, so a Macrovision reading always
    // wins.
    if (value == 0 && LoadShared(pDevice->AnalogCopyProtCgmsaProperty) == 1) {
        value = 3;
    }
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

// Three words of a switch table, one channel number per byte, plus the lock mask of the channels
// those bytes name.
struct SWITCH_PRESET {
    ULONG Words[3];
    ULONG LockMask;
};
// Each preset's LockMask equals the mask OnSetSwitchChannelTable would derive from its words; e.g.
// the second row's bytes name channels 0 and 1, giving 0x3.
constexpr SWITCH_PRESET kSwitchPresets[] = {
    {{0, 0, 0}, 0x1},
    {{0x01000100, 0x01000100, 0x01000100}, 0x3},
    {{0x02010002, 0x01000201, 0x00020100}, 0x7},
    {{0x03020100, 0x03020100, 0x03020100}, 0xF},
};

// Table words A, B and C take words 0, 1 and 2 of the array in that order.
void StoreSwitchTable(CDevice* pDevice, const ULONG (&words)[3]) {
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyA, words[0]);
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyB, words[1]);
    StoreShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyC, words[2]);
}

// The number of channels the split output cycles through picks a switching sequence; 0 keeps
// the sequence.
NTSTATUS OnSetSplit(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG channels = ReadWord(pData);
    StoreShared(pDevice->CustomAnalogVideoSplitProperty, channels);
    // The split word is stored even for 0, but the table and lock mask keep their previous values.
    if (channels == 0) {
        return STATUS_SUCCESS;
    }
    // Channels 1, 2 and 3 pick rows 0, 1 and 2, and any count of 4 or more picks row 3; 0 has
    // already returned, so channels - 1 cannot wrap.
    const SWITCH_PRESET& preset = kSwitchPresets[channels >= 4 ? 3 : channels - 1];
    StoreSwitchTable(pDevice, preset.Words);
    // Unlike a direct table set, the preset's mask is stored without narrowing by the decoder
    // status.
    StoreShared(pDevice->CustomAnalogVideoSwitchLockMaskProperty, preset.LockMask);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetSwitchChannelTable(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyA), 0);
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyB), 1);
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchChannelTablePropertyC), 2);
    return STATUS_SUCCESS;
}

// The lock mask names the channels 0-3 the sequence visits, narrowed to those locked now.
NTSTATUS OnSetSwitchChannelTable(CDevice* pDevice, IRP*, PVOID pData) {
    // The three words are read from consecutive 4-byte slots, matching the 12-byte item size.
    const ULONG words[3] = {ReadWord(pData, 0), ReadWord(pData, 1), ReadWord(pData, 2)};
    StoreSwitchTable(pDevice, words);
    ULONG mask = 0;
    for (ULONG word : words) {
        // Each of the four bytes of a word is a channel; bytes of 4 or more add nothing. E.g.
        // 0x02010002 sets bits 2, 0 and 1, giving 0x7.
        for (ULONG shift = 0; shift < 32; shift += 8) {
            const ULONG channel = (word >> shift) & 0xFF;
            if (channel < 4) {
                mask |= 1u << channel;
            }
        }
    }
    // The derived mask is ANDed with the decoder status word; e.g. mask 0x7 with status 0x5 stores
    // 0x5.
    StoreShared(pDevice->CustomAnalogVideoSwitchLockMaskProperty,
                mask & LoadShared(pDevice->AnalogVideoDecoderStatusProperty));
    return STATUS_SUCCESS;
}

// The resolution table is stored and returned word for word, with no mask derived from it.
NTSTATUS OnGetSwitchResolutionTable(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyA), 0);
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyB), 1);
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyC), 2);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetSwitchResolutionTable(CDevice* pDevice, IRP*, PVOID pData) {
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyA, ReadWord(pData, 0));
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyB, ReadWord(pData, 1));
    StoreShared(pDevice->CustomAnalogVideoSwitchResolutionTablePropertyC, ReadWord(pData, 2));
    return STATUS_SUCCESS;
}

// The word lives in the device's property state, not in the shared settings, and is read and
// written without LoadShared or StoreShared.
NTSTATUS OnGetReserved213(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, pDevice->m_PropertyState.m_nReservedWord213);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetReserved213(CDevice* pDevice, IRP*, PVOID pData) {
    pDevice->m_PropertyState.m_nReservedWord213 = ReadWord(pData);
    return STATUS_SUCCESS;
}

// The whole decoder status word when filters are clones of one input, else the filter's bit.
NTSTATUS OnGetSignalLocked(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG status = LoadShared(pDevice->AnalogVideoDecoderStatusProperty);
    ULONG value = status;
    // Only when filter cloning is off does the answer narrow to one bit.
    if (LoadShared(pDevice->CustomCloneFiltersProperty) == 0) {
        const ULONG channel = FilterChannel(pIrp);
        // The bit is chosen by the filter's channel; NO_CHANNEL from a non-capture filter fails
        // the bound and answers 0. E.g. status 0x5 on channel 2 answers 1.
        value = channel < 32 ? (status >> channel) & 1 : 0;
    }
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetColorRange(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    // The value is printed before it is stored.
    DbgPrint("CDevice::OnSetCustomAnalogVideoColorRangeProperty( %08X )\n", value);
    StoreShared(pDevice->CustomAnalogVideoColorRangeProperty, value);
    return STATUS_SUCCESS;
}

// width << 16 | height with the width a multiple of 8 and the height even; 0 when either is 0.
ULONG AlignedResolution(ULONG value) {
    // Example: 0x02D501E1 (725 x 481) becomes 720 x 480, i.e. 0x02D001E0; a width below 8 or a
    // height below 2 makes the whole result 0.
    const ULONG width = (value >> 16) & ~7UL;
    const ULONG height = value & 0xFFFE;
    return width != 0 && height != 0 ? (width << 16) | height : 0;
}

NTSTATUS OnSetCustomizedResolution(CDevice* pDevice, IRP*, PVOID pData) {
    // A value that aligns to 0 is stored as 0.
    StoreShared(pDevice->CustomAnalogVideoCustomizedResolutionProperty, AlignedResolution(ReadWord(pData)));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetMaximalResolution(CDevice* pDevice, IRP*, PVOID pData) {
    // A value that aligns to 0 is dropped, so the previous maximal resolution stays.
    if (const ULONG value = AlignedResolution(ReadWord(pData))) {
        StoreShared(pDevice->CustomAnalogVideoMaximalResolutionProperty, value);
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM WordItem(ULONG id) {
    // A plain word item: get and set move the settings word unchanged.
    return Item(id, GetWord<Field>, SetWord<Field>);
}

// C scope, e and m flags.
template <auto Table>
constexpr PFNKSHANDLER GetChosen = GetEntry<Table, BySubChannel, MASK_M>;
// C scope, m flag only.
template <auto Table>
constexpr KSPROPERTY_ITEM MaskedChannelItem(ULONG id) {
    // The getter clears bits 27 and 31; the setter uses SetEntry's default scope and flag.
    return Item(id, GetEntry<Table, BySubChannel, MASK_M>, SetEntry<Table>);
}

// Items with a null set handler are read-only; Succeed entries answer success without touching any
// setting. The two switch tables declare 12 bytes for their three words, and the gain item
// addresses entry 0 whatever the sub-channel.
const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEINTERLACE_TYPE,
         GetChosen<&S::CustomAnalogVideoDeinterlaceTypeProperty>, On<OnSetDeinterlaceType>),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT, On<OnGetVideoInput>, On<OnSetVideoInput>),
    Item(KSPROPERTY_CUSTOM_SET_SIGNAL_COPY_PROTECTION, On<OnGetCopyProtection>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT, GetWord<&S::CustomAnalogVideoSplitProperty>,
         On<OnSetSplit>),
    Item(KSPROPERTY_CUSTOM_SET_VIDEOPROCAMP_GAIN_CH0,
         GetEntry<&S::AnalogVideoProcAmpGainProperty, ByFixedIndex<0>, MASK_M27>,
         SetEntry<&S::AnalogVideoProcAmpGainProperty, ByFixedIndex<0>, FLAG_CHOSEN>),
    WordItem<&S::CustomAnalogVideoSwitchSpeedProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_SPEED),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, On<OnGetSwitchChannelTable>,
         On<OnSetSwitchChannelTable>, 12),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_RESOLUTION_TABLE, On<OnGetSwitchResolutionTable>,
         On<OnSetSwitchResolutionTable>, 12),
    WordItem<&S::CustomAnalogVideoFrameRateProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_FRAME_RATE),
    WordItem<&S::CustomAnalogVideoScaleOutputProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SCALE_OUTPUT),
    WordItem<&S::CustomAnalogVideoResolutionProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_RESOLUTION),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_211, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEMISE_TYPE, GetChosen<&S::CustomAnalogVideoDemiseTypeProperty>,
         On<OnSetDemiseType>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_213, On<OnGetReserved213>, On<OnSetReserved213>),
    WordItem<&S::CustomAnalogVideo720OutputProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_720_OUTPUT),
    WordItem<&S::CustomAnalogVideoUStreamPatchProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_USTREAM_PATCH),
    WordItem<&S::CustomAnalogVideoQueueBufferSizeProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_QUEUE_BUFFER_SIZE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DENOISE_TYPE, GetChosen<&S::CustomAnalogVideoDenoiseTypeProperty>,
         On<OnSetDenoiseType>),
    WordItem<&S::CustomAnalogVideoFlexibleFpsPatchProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_FLEXIBLE_FPS_PATCH),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_AUTO_PHASE_TYPE,
         GetEntry<&S::CustomAnalogVideoAutoPhaseTypeProperty, ByFixedIndex<0>>,
         SetEntry<&S::CustomAnalogVideoAutoPhaseTypeProperty, ByFixedIndex<0>>),
    WordItem<&S::CustomAnalogVideoFlexibleResolutionPatchProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_FLEXIBLE_RESOLUTION_PATCH),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_221, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_222, Succeed, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INTERLACED, GetWord<&S::CustomAnalogVideoInterleavedProperty>,
         nullptr),
    WordItem<&S::CustomAnalogVideoVgaAspectRatioProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VGA_ASPECT_RATIO),
    WordItem<&S::CustomAnalogVideoVgaHActiveProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VGA_H_ACTIVE),
    WordItem<&S::CustomAnalogVideoPinTopologyProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_PIN_TOPOLOGY),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_227, Succeed, Succeed),
    WordItem<&S::CustomAnalogVideoVbiMixModeProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VBI_MIX_MODE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SIGNAL_LOCKED, On<OnGetSignalLocked>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_COLOR_RANGE, GetWord<&S::CustomAnalogVideoColorRangeProperty>,
         On<OnSetColorRange>),
    WordItem<&S::AnalogCrossbarVideoInputAutoScanProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION,
         GetWord<&S::CustomAnalogVideoCustomizedResolutionProperty>, On<OnSetCustomizedResolution>),
    WordItem<&S::CustomAnalogVideoSogProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SOG),
    WordItem<&S::CustomAnalogVideoDviYCbCrProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DVI_YCBCR),
    WordItem<&S::CustomAnalogVideoVbiLinesEnableProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VBI_LINES_ENABLE),
    WordItem<&S::CustomAnalogVideoVbiLinesProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VBI_LINES),
    WordItem<&S::CustomAnalogVideoSkypePatchProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SKYPE_PATCH),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CONNECTIONS, GetWord<&S::CustomAnalogVideoConnectionsProperty>,
         Succeed),
    WordItem<&S::CustomAnalogVideoInputEqProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT_EQ),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_241, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAXIMAL_RESOLUTION,
         GetWord<&S::CustomAnalogVideoMaximalResolutionProperty>, On<OnSetMaximalResolution>),
    MaskedChannelItem<&S::CustomAnalogVideoVerticalMirrorProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_VERTICAL_MIRROR),
    MaskedChannelItem<&S::CustomAnalogVideoHorizontalMirrorProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_HORIZONTAL_MIRROR),
    MaskedChannelItem<&S::CustomAnalogVideoSkipFrameRateProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SKIP_FRAME_RATE),
    MaskedChannelItem<&S::CustomAnalogVideoAvgFrameRateProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_AVG_FRAME_RATE),
    WordItem<&S::CustomAnalogVideoInputBandwidthProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT_BANDWIDTH),
    MaskedChannelItem<&S::CustomAnalogVideoRotateProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_ROTATE),
};

}  // namespace

// Exposes the item array, in this order, as the receiver range.
const ITEM_RANGE g_ReceiverItems = Range(kItems);
