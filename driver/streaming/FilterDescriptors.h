// The filter descriptors: templates of every filter kind, the per-instance slots that capture
// filters are copied into, and the categories, topology and dispatch they use. All are
// driver-global; the platform keeps pointers to them for the life of each factory.
#pragma once

#include "driver/core/DriverGuids.h"
#include "driver/streaming/PinTemplates.h"
#include "platform/ks/KsFilter.h"

inline constexpr ULONG FILTER_SLOTS = 128;

extern KSFILTER_DESCRIPTOR g_VideoCaptureFilterDescriptor;
extern KSFILTER_DESCRIPTOR g_AudioCaptureFilterDescriptor;
extern KSFILTER_DESCRIPTOR g_CrossbarFilterDescriptor;
extern KSFILTER_DESCRIPTOR g_TunerFilterDescriptor;
extern KSFILTER_DESCRIPTOR g_TvAudioFilterDescriptor;

// A video capture filter instance: its descriptor copy and reference GUID.
struct VIDEO_FILTER_SLOT {
    KSFILTER_DESCRIPTOR Descriptor;
    GUID ReferenceGuid;
};
// An audio capture filter instance; the pins and pin GUID serve the variant with topology.
struct AUDIO_FILTER_SLOT {
    KSFILTER_DESCRIPTOR Descriptor;
    GUID ReferenceGuid;
    KSPIN_DESCRIPTOR_EX Pins[AUDIO_FILTER_PIN_COUNT];
    GUID InputPinGuid;
};

extern VIDEO_FILTER_SLOT g_VideoFilterSlots[FILTER_SLOTS];
extern AUDIO_FILTER_SLOT g_AudioFilterSlots[FILTER_SLOTS];
// Virtual capture filters: one slot per instance, so that each factory keeps its own descriptor.
extern VIDEO_FILTER_SLOT g_VirtualVideoFilterSlots[FILTER_SLOTS];
extern AUDIO_FILTER_SLOT g_VirtualAudioFilterSlots[FILTER_SLOTS];

// Category sets of the capture filters.
struct CATEGORY_SET {
    const GUID* Categories;
    ULONG Count;
};
extern const CATEGORY_SET g_CaptureOnlyCategories;
extern const CATEGORY_SET g_SkypeVideoCategories;

// Makes `slot` an audio filter with topology: its own copy of `templatePins`, the mute and volume
// nodes and their three connections.
void GiveAudioTopology(AUDIO_FILTER_SLOT& slot, const KSPIN_DESCRIPTOR_EX* templatePins);
// Category and name of the slot's analog audio input pin (a filter with topology).
void NameAudioInputPin(AUDIO_FILTER_SLOT& slot, const GUID& guid);

// Puts the templates back to their built-in values (with the pin templates).
void ResetFilterDescriptors();
