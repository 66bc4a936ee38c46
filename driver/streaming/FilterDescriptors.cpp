/*
 * Holds the driver-global filter descriptors, their per-instance slots and the fixed audio
 * topology. ResetFilterDescriptors builds the five templates from g_FilterAutomationTables and the
 * pin tables. It runs once during static initialization through g_descriptorsReady and is declared
 * in the header so it can be run again. The factory code copies a template into a slot.
 * GiveAudioTopology and NameAudioInputPin then adapt audio slots. Every pointer a descriptor holds
 * leads to static storage or into the slot itself, so it stays valid while the factory lives.
 */
#include "driver/streaming/FilterDescriptors.h"

#include "driver/streaming/CaptureFilter.h"
#include "driver/streaming/FilterAutomation.h"
#include "driver/streaming/PinlessFilters.h"
#include "platform/ks/KsGuids.h"

// Defined before g_descriptorsReady in this file and zero-initialised, so the first
// ResetFilterDescriptors run gives every descriptor and node a null automation table.
FILTER_AUTOMATION_TABLES g_FilterAutomationTables = {};

KSFILTER_DESCRIPTOR g_VideoCaptureFilterDescriptor;
KSFILTER_DESCRIPTOR g_AudioCaptureFilterDescriptor;
KSFILTER_DESCRIPTOR g_CrossbarFilterDescriptor;
KSFILTER_DESCRIPTOR g_TunerFilterDescriptor;
KSFILTER_DESCRIPTOR g_TvAudioFilterDescriptor;

// Indexed by instance number modulo FILTER_SLOTS, so numbers 128 apart share one slot.
VIDEO_FILTER_SLOT g_VideoFilterSlots[FILTER_SLOTS];
AUDIO_FILTER_SLOT g_AudioFilterSlots[FILTER_SLOTS];
VIDEO_FILTER_SLOT g_VirtualVideoFilterSlots[FILTER_SLOTS];
AUDIO_FILTER_SLOT g_VirtualAudioFilterSlots[FILTER_SLOTS];

namespace {

// Extra category GUIDs not provided by KsGuids, used by the audio capture set and the Skype video
// set.
const GUID kAudioInputDeviceCategory = MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
const GUID kSkypeCategory = MakeGuid("{E5323777-F976-4F5B-9B55-B94699C46E44}");

// Each array's length is passed as an explicit count below and in g_SkypeVideoCategories, so
// changing an array means changing its count too.
const GUID kVideoCaptureCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};
const GUID kAudioCaptureCategories[] = {KSCATEGORY_CAPTURE, kAudioInputDeviceCategory, KSCATEGORY_AUDIO};
const GUID kCaptureOnlyCategories[] = {KSCATEGORY_CAPTURE};
const GUID kSkypeVideoCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO, kSkypeCategory};
const GUID kCrossbarCategories[] = {KSCATEGORY_CROSSBAR};
const GUID kTunerCategories[] = {KSCATEGORY_TVTUNER};
const GUID kTvAudioCategories[] = {KSCATEGORY_TVAUDIO};

// Initialised before g_descriptorsReady, which comes later in this file, so the templates point at
// GUIDs that already hold their values.
const GUID kVideoCaptureReference = DriverTemplateGuid(DriverGuidVideoCaptureFilter);
const GUID kAudioCaptureReference = DriverTemplateGuid(DriverGuidAudioCaptureFilter);
const GUID kCrossbarReference = DriverTemplateGuid(DriverGuidCrossbarFilter);
const GUID kTunerReference = DriverTemplateGuid(DriverGuidTunerFilter);
const GUID kTvAudioReference = DriverTemplateGuid(DriverGuidTvAudioFilter);

// Audio flows input -> mute -> volume -> capture; both nodes carry one name.
const GUID kVolumeMuteNodeName = DriverTemplateGuid(DriverGuidVolumeMuteNodeName);
// Not const: ResetFilterDescriptors writes the node automation tables into it, and every audio
// slot given topology shares this one array.
KSNODE_DESCRIPTOR g_AudioNodes[] = {
    {.AutomationTable = nullptr, .Type = &KSNODETYPE_MUTE, .Name = &kVolumeMuteNodeName},
    {.AutomationTable = nullptr, .Type = &KSNODETYPE_VOLUME, .Name = &kVolumeMuteNodeName},
};
// Node numbers here are indices into g_AudioNodes, so reordering that array changes which node the
// input reaches first.
const KSTOPOLOGY_CONNECTION kAudioConnections[] = {
    {.FromNode = KSFILTER_NODE, .FromNodePin = AudioFilterPinAnalogIn, .ToNode = 0, .ToNodePin = 0},
    {.FromNode = 0, .FromNodePin = 1, .ToNode = 1, .ToNodePin = 0},
    {.FromNode = 1, .FromNodePin = 1, .ToNode = KSFILTER_NODE, .ToNodePin = AudioFilterPinCapture},
};

// Builds a template with no flags, nodes, connections or component Id. The descriptor stores only
// pointers, so every array passed in must outlive it.
KSFILTER_DESCRIPTOR Descriptor(const KSFILTER_DISPATCH* dispatch, const KSAUTOMATION_TABLE* automation,
                               const GUID* reference, const KSPIN_DESCRIPTOR_EX* pins, ULONG pinCount,
                               const GUID* categories, ULONG categoryCount) {
    return KSFILTER_DESCRIPTOR{
        .Dispatch = dispatch,
        .AutomationTable = automation,
        .Version = KSFILTER_DESCRIPTOR_VERSION,
        .Flags = 0,
        .ReferenceGuid = reference,
        .PinDescriptorsCount = pinCount,
        .PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX),
        .PinDescriptors = pins,
        .CategoriesCount = categoryCount,
        .Categories = categories,
        .NodeDescriptorsCount = 0,
        .NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR),
        .NodeDescriptors = nullptr,
        .ConnectionsCount = 0,
        .Connections = nullptr,
        .ComponentId = nullptr,
    };
}

}  // namespace

const CATEGORY_SET g_CaptureOnlyCategories = {kCaptureOnlyCategories, 1};
const CATEGORY_SET g_SkypeVideoCategories = {kSkypeVideoCategories, 3};

// Copies the template pins into the slot so that per-slot pin edits leave the shared pin table
// alone; nodes and connections remain shared. templatePins must hold at least
// AUDIO_FILTER_PIN_COUNT entries.
void GiveAudioTopology(AUDIO_FILTER_SLOT& slot, const KSPIN_DESCRIPTOR_EX* templatePins) {
    for (ULONG i = 0; i < AUDIO_FILTER_PIN_COUNT; ++i) {
        slot.Pins[i] = templatePins[i];
    }
    slot.Descriptor.PinDescriptors = slot.Pins;
    slot.Descriptor.PinDescriptorsCount = AUDIO_FILTER_PIN_COUNT;
    slot.Descriptor.NodeDescriptorsCount = 2;
    slot.Descriptor.NodeDescriptors = g_AudioNodes;
    slot.Descriptor.ConnectionsCount = 3;
    slot.Descriptor.Connections = kAudioConnections;
}

// Category and Name point into the slot, so they last as long as the slot. This only reaches the
// descriptor after GiveAudioTopology, because otherwise the descriptor still points at the
// template pins rather than slot.Pins.
void NameAudioInputPin(AUDIO_FILTER_SLOT& slot, const GUID& guid) {
    slot.InputPinGuid = guid;
    slot.Pins[AudioFilterPinAnalogIn].PinDescriptor.Category = &slot.InputPinGuid;
    slot.Pins[AudioFilterPinAnalogIn].PinDescriptor.Name = &slot.InputPinGuid;
}

void ResetFilterDescriptors() {
    const FILTER_AUTOMATION_TABLES& automation = g_FilterAutomationTables;
    // Set before the templates are built, so every audio slot sharing g_AudioNodes sees the
    // current mute and volume tables.
    g_AudioNodes[0].AutomationTable = automation.MuteNode;
    g_AudioNodes[1].AutomationTable = automation.VolumeNode;
    g_VideoCaptureFilterDescriptor =
        Descriptor(&g_CaptureFilterDispatch, automation.VideoCapture, &kVideoCaptureReference,
                   g_CaptureFilterPins, CAPTURE_FILTER_PIN_COUNT, kVideoCaptureCategories, 2);
    g_AudioCaptureFilterDescriptor =
        Descriptor(&g_CaptureFilterDispatch, automation.AudioCapture, &kAudioCaptureReference,
                   g_AudioFilterPins, AUDIO_FILTER_PIN_COUNT, kAudioCaptureCategories, 3);
    g_CrossbarFilterDescriptor = Descriptor(&g_PinlessFilterDispatch, automation.Crossbar,
                                            &kCrossbarReference, nullptr, 0, kCrossbarCategories, 1);
    g_TunerFilterDescriptor = Descriptor(&g_PinlessFilterDispatch, automation.Tuner, &kTunerReference,
                                         nullptr, 0, kTunerCategories, 1);
    g_TvAudioFilterDescriptor = Descriptor(&g_PinlessFilterDispatch, automation.TvAudio, &kTvAudioReference,
                                           nullptr, 0, kTvAudioCategories, 1);
}

namespace {

// The comma expression runs ResetFilterDescriptors during dynamic initialization, after every
// object defined above it in this file.
const bool g_descriptorsReady = (ResetFilterDescriptors(), true);

}  // namespace
