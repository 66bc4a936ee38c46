/*
 * Joins the eight item ranges of the custom property set into one array and builds the automation
 * tables the filters use. InstallCustomPropertyTables copies each range in kRanges order into
 * g_Items, then points two property sets, one per set identifier, at that same array. The video
 * tables put the standard video sets ahead of each custom set, and g_FilterAutomationTables is
 * filled with pointers to these tables and to the crossbar, tuner, TV audio, node and encoder
 * tables. Every table here stays zeroed until InstallCustomPropertyTables runs, so it must run
 * before any filter uses g_FilterAutomationTables or CustomPropertyItems.
 */
#include "driver/properties/CustomPropertyTable.h"

#include "driver/properties/CustomItemRanges.h"
#include "driver/properties/StandardMediaSets.h"
#include "driver/properties/StandardPinlessSets.h"
#include "driver/properties/StandardVideoSets.h"
#include "driver/streaming/FilterAutomation.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

const ITEM_RANGE* const kRanges[] = {
    &g_DeviceItems,  &g_ReceiverItems,    &g_AudioStatusItems, &g_TunerPreviewItems,
    &g_EncoderItems, &g_MultiDeviceItems, &g_OverlayGpioItems, &g_MaintenanceItems,
};

// The class driver looks items up in one array per set, so the ranges are joined here.
KSPROPERTY_ITEM g_Items[CUSTOM_PROPERTY_COUNT] = {};
ULONG g_nItems = 0;

KSPROPERTY_SET g_CustomSet = {};
KSPROPERTY_SET g_CustomSetAlternate = {};
KSAUTOMATION_TABLE g_CustomTable = {};
KSAUTOMATION_TABLE g_VideoTable = {};
KSAUTOMATION_TABLE g_CrossbarTable = {};
KSAUTOMATION_TABLE g_TunerTable = {};
KSAUTOMATION_TABLE g_TvAudioTable = {};
KSAUTOMATION_TABLE g_VideoTableAlternate = {};

// The video capture filters carry the standard sets ahead of the custom set.
KSPROPERTY_SET g_VideoSets[VIDEO_STANDARD_SET_COUNT + 1] = {};
KSPROPERTY_SET g_VideoSetsAlternate[VIDEO_STANDARD_SET_COUNT + 1] = {};

void JoinVideoSets(KSPROPERTY_SET (&sets)[VIDEO_STANDARD_SET_COUNT + 1], const KSPROPERTY_SET& custom) {
    for (ULONG i = 0; i < VIDEO_STANDARD_SET_COUNT; ++i) {
        sets[i] = g_VideoStandardSets[i];
    }
    sets[VIDEO_STANDARD_SET_COUNT] = custom;
}

// Builds a table of property sets only, with no method or event sets, and each item counted as one
// KSPROPERTY_ITEM.
KSAUTOMATION_TABLE TableOf(const KSPROPERTY_SET* pSets, ULONG count = 1) {
    return KSAUTOMATION_TABLE{count, sizeof(KSPROPERTY_ITEM), pSets, 0, 0, nullptr, 0, 0, nullptr, nullptr};
}

}  // namespace

void InstallCustomPropertyTables() {
    ULONG count = 0;
    for (const ITEM_RANGE* pRange : kRanges) {
        // Rows past CUSTOM_PROPERTY_COUNT are dropped, so a range joined late loses its tail
        // rather than overrunning g_Items; g_nItems then holds the number actually copied.
        for (ULONG i = 0; i < pRange->Count && count < CUSTOM_PROPERTY_COUNT; ++i) {
            g_Items[count++] = pRange->Items[i];
        }
    }
    g_nItems = count;
    // Both sets share g_Items, so either identifier reaches the same handlers.
    g_CustomSet = KSPROPERTY_SET{&CUSTOM_PROPSETID, count, g_Items, 0, nullptr};
    g_CustomSetAlternate = KSPROPERTY_SET{&CUSTOM_PROPSETID_ALTERNATE, count, g_Items, 0, nullptr};
    g_CustomTable = TableOf(&g_CustomSet);
    JoinVideoSets(g_VideoSets, g_CustomSet);
    JoinVideoSets(g_VideoSetsAlternate, g_CustomSetAlternate);
    g_VideoTable = TableOf(g_VideoSets, VIDEO_STANDARD_SET_COUNT + 1);
    g_VideoTableAlternate = TableOf(g_VideoSetsAlternate, VIDEO_STANDARD_SET_COUNT + 1);

    // The alternate identifier replaces the set on the video capture filters only; the audio
    // capture filters keep the set's own identifier either way.
    g_FilterAutomationTables.VideoCapture = &g_VideoTable;
    g_FilterAutomationTables.VideoCaptureAlternate = &g_VideoTableAlternate;
    g_FilterAutomationTables.AudioCapture = &g_CustomTable;
    g_FilterAutomationTables.AudioCaptureAlternate = &g_CustomTable;

    g_CrossbarTable = TableOf(&g_CrossbarSet);
    g_TunerTable = TableOf(&g_TunerSet);
    g_TvAudioTable = TableOf(&g_TvAudioSet);
    g_FilterAutomationTables.Crossbar = &g_CrossbarTable;
    g_FilterAutomationTables.Tuner = &g_TunerTable;
    g_FilterAutomationTables.TvAudio = &g_TvAudioTable;
    g_FilterAutomationTables.VolumeNode = &g_VolumeNodeAutomation;
    g_FilterAutomationTables.MuteNode = &g_MuteNodeAutomation;
    g_FilterAutomationTables.Encoder = &g_EncoderAutomation;
}

// Before InstallCustomPropertyTables runs, this reports a count of 0.
const KSPROPERTY_ITEM* CustomPropertyItems(ULONG* pCount) {
    *pCount = g_nItems;
    return g_Items;
}
