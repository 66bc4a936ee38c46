// Items 500-633: cloned filters, 3D options, the virtual capture device, multi-device sync and the
// animation clips. Several of them write the settings at once.
#include "driver/core/SettingsStore.h"
#include "driver/properties/CustomItemRanges.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;
using CHANNEL_TABLE = ULONG (CDeviceSettings::*)[SETTING_CHANNELS];

// A device-wide word and the sub-channel's entry of its per-channel table: set stores both, get
// answers the entry.
template <DEVICE_WORD Field, CHANNEL_TABLE Table>
NTSTATUS OnSetSyncWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The device-wide word is stored before the per-channel entry, so it already holds the new
    // value whatever status SetEntryOn then returns.
    StoreShared(pDevice->*Field, ReadWord(pData));
    // SetEntryOn's status becomes the item's status; the entry goes to the sub-channel's slot of
    // Table.
    return SetEntryOn<Table, BySubChannel, 0>(pDevice, pIrp, pData);
}

// Stores the word, then runs the save pass so that the value survives an unplug at once.
template <DEVICE_WORD Field>
NTSTATUS OnSetSavedWord(CDevice* pDevice, IRP*, PVOID pData) {
    StoreShared(pDevice->*Field, ReadWord(pData));
    // SaveSettings runs on every set, including one that repeats the stored value.
    SaveSettings(pDevice);
    return STATUS_SUCCESS;
}

template <CHANNEL_TABLE Table>
NTSTATUS OnSetSavedEntry(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The status of SetEntryOn is not passed on: the save pass runs and the item answers
    // STATUS_SUCCESS either way.
    SetEntryOn<Table, BySubChannel, 0>(pDevice, pIrp, pData);
    SaveSettings(pDevice);
    return STATUS_SUCCESS;
}

// The five tables of location slot `slot` (0-3): Info, X, Y, W, H.
struct CLIP_LOCATION_TABLES {
    // The order of this array is the order of the reply: OnGetClipLocations and OnSetClipLocations
    // map Tables[i] to word i + 1.
    CHANNEL_TABLE Tables[5];
};
// Row r holds the CHr tables, so a word 0 of 2 reaches the CH2 Info, X, Y, W and H tables.
constexpr CLIP_LOCATION_TABLES kClipLocations[4] = {
    {{&S::CustomAnalogVideoAnimationClipLocationsCH0InfoProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH0XProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH0YProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH0WProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH0HProperty}},
    {{&S::CustomAnalogVideoAnimationClipLocationsCH1InfoProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH1XProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH1YProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH1WProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH1HProperty}},
    {{&S::CustomAnalogVideoAnimationClipLocationsCH2InfoProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH2XProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH2YProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH2WProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH2HProperty}},
    {{&S::CustomAnalogVideoAnimationClipLocationsCH3InfoProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH3XProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH3YProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH3WProperty,
      &S::CustomAnalogVideoAnimationClipLocationsCH3HProperty}},
};

// Word 0 names the slot; words 1-5 are its Info, X, Y, W and H for the sub-channel.
NTSTATUS OnGetClipLocations(CDevice* pDevice, IRP*, PVOID pData) {
    // Masking with 3 keeps the index inside the four rows: a word 0 of 5 selects slot 1 and one of
    // 0xFFFFFFFF selects slot 3.
    const CLIP_LOCATION_TABLES& slot = kClipLocations[ReadWord(pData) & 3];
    const ULONG channel = SubChannel(pDevice);
    // A sub-channel at or past SETTING_CHANNELS has no entries, so it is answered with zeros in
    // words 1-5 instead of failing.
    for (ULONG i = 0; i < 5; ++i) {
        // Writing at i + 1 leaves word 0 as the caller sent it, so the reply still names the slot
        // that was read.
        WriteWord(pData, channel < SETTING_CHANNELS ? LoadShared((pDevice->*slot.Tables[i])[channel]) : 0,
                  i + 1);
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetClipLocations(CDevice* pDevice, IRP*, PVOID pData) {
    // The slot is chosen exactly as on get, so a set followed by a get with the same word 0
    // reaches the same five tables.
    const CLIP_LOCATION_TABLES& slot = kClipLocations[ReadWord(pData) & 3];
    const ULONG channel = SubChannel(pDevice);
    // For a sub-channel outside the tables nothing is stored, yet the set still reports success.
    if (channel < SETTING_CHANNELS) {
        for (ULONG i = 0; i < 5; ++i) {
            // Words 1-5 of the value land in Info, X, Y, W and H of the chosen slot, each with its
            // own StoreShared.
            StoreShared((pDevice->*slot.Tables[i])[channel], ReadWord(pData, i + 1));
        }
    }
    return STATUS_SUCCESS;
}

// Get handler for reserved item 502: it always answers a single word of 0.
NTSTATUS GetZero(IRP*, KSIDENTIFIER*, PVOID pData) {
    WriteWord(pData, 0);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM WordItem(ULONG id) {
    // A plain item: get and set both read or write one device-wide word.
    return Item(id, GetWord<Field>, SetWord<Field>);
}
template <CHANNEL_TABLE Table, CHANNEL_INDEX Index>
constexpr KSPROPERTY_ITEM EntryItem(ULONG id) {
    // Index picks how the channel of the table entry is found, for example BySubChannel or
    // ByFilterFirstWord below.
    return Item(id, GetEntry<Table, Index>, SetEntry<Table, Index>);
}
template <DEVICE_WORD Field, CHANNEL_TABLE Table>
constexpr KSPROPERTY_ITEM SyncItem(ULONG id) {
    // Get reads only the per-channel entry, so the device-wide word that the set also writes never
    // shows in a reply.
    return Item(id, GetEntry<Table>, On<OnSetSyncWord<Field, Table>>);
}
template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM SavedWordItem(ULONG id) {
    // Only the set side differs from WordItem: it adds the save pass.
    return Item(id, GetWord<Field>, On<OnSetSavedWord<Field>>);
}
template <CHANNEL_TABLE Table>
constexpr KSPROPERTY_ITEM SavedEntryItem(ULONG id) {
    // Get is the plain entry read; the set side stores the entry and saves without passing on
    // SetEntryOn's status.
    return Item(id, GetEntry<Table>, On<OnSetSavedEntry<Table>>);
}

// Reserved 502 is get-only and always reads zero, while reserved 601 and 602 have no get handler
// and take their set through Succeed; the clip locations item is the only one here given an
// explicit size, since its handlers use words 0-5 of the value.
const KSPROPERTY_ITEM kItems[] = {
    WordItem<&S::CustomCloneFiltersProperty>(KSPROPERTY_CUSTOM_SET_CLONE_FILTERS),
    EntryItem<&S::CustomAnalogVideo3DStereoFormatDetectEnableProperty, BySubChannel>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_3D_STEREO_FORMAT_DETECT_ENABLE),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_502, GetZero, nullptr),
    EntryItem<&S::CustomAnalogVideo3DStereoLayoutOutputProperty, ByFilterFirstWord>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_3D_STEREO_LAYOUT_OUTPUT),
    EntryItem<&S::CustomAnalogVideo3DDualStreamLayoutOutputProperty, ByFilterFirstWord>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_3D_DUAL_STREAM_LAYOUT_OUTPUT),
    WordItem<&S::CustomAnalogVideoAutoBandwidthControlProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_AUTO_BANDWIDTH_CONTROL),
    WordItem<&S::CustomVirtualCaptureDeviceProperty>(KSPROPERTY_CUSTOM_SET_VIRTUAL_CAPTURE_DEVICE),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_601, nullptr, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_602, nullptr, Succeed),
    SyncItem<&S::CustomAnalogVideoMultiSyncChannels1, &S::CustomAnalogVideoMultiSyncChannels_Local>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_CHANNELS),
    SyncItem<&S::CustomAnalogVideoMultiSyncPositionX1, &S::CustomAnalogVideoMultiSyncPositionXs_Local>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_POSITION_X),
    SyncItem<&S::CustomAnalogVideoMultiSyncPositionY1, &S::CustomAnalogVideoMultiSyncPositionYs_Local>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_POSITION_Y),
    WordItem<&S::CustomAnalogVideoMultiSyncPixelFormat>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_PIXEL_FORMAT),
    WordItem<&S::CustomAnalogVideoMultiSyncPixelFormatSequence>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_PIXEL_FORMAT_SEQUENCE),
    SavedWordItem<&S::CustomAnalogVideoMultiSyncChannels2>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_CHANNELS_2),
    SavedWordItem<&S::CustomAnalogVideoMultiSyncPositionX2>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_POSITION_X_2),
    SavedWordItem<&S::CustomAnalogVideoMultiSyncPositionY2>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_POSITION_Y_2),
    SavedEntryItem<&S::CustomAnalogVideoAnimationClipProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_ANIMATION_CLIP),
    SavedEntryItem<&S::CustomAnalogVideoAnimationClipPixelFormatSequenceProperty>(
        KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_ANIMATION_CLIP_PIXEL_FORMAT_SEQUENCE),
    Item(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_ANIMATION_CLIP_LOCATIONS, On<OnGetClipLocations>,
         On<OnSetClipLocations>, sizeof(CUSTOM_CLIP_LOCATION_RECORD)),
};

}  // namespace

// Publishes the items above as one range under g_MultiDeviceItems.
const ITEM_RANGE g_MultiDeviceItems = Range(kItems);
