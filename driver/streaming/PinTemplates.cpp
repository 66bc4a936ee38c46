/*
 * Builds the driver-global pin descriptor templates. ResetPinTemplates rewrites all six arrays,
 * and a namespace-scope initializer runs it once during load, so the templates hold values before
 * any device starts. The two HD arrays start as copies of the video capture filter's five pins.
 * They differ in the video pin, which uses the HD range list, and, in the first array, in a
 * disabled VBI pin. The two audio arrays differ only in the GUID passed for the analog input pin.
 */
#include "driver/streaming/PinTemplates.h"

#include "driver/core/DriverGuids.h"
#include "driver/streaming/DroppedFramesProperty.h"
#include "driver/streaming/PinDescriptor.h"
#include "driver/streaming/RangeLists.h"
#include "platform/ks/KsGuids.h"

// The audio capture filter's analog input is named by a driver template GUID; the virtual audio
// filter's input gets the category GUID below instead.
const GUID g_AnalogAudioInputPinGuid = DriverTemplateGuid(DriverGuidAnalogAudioInputPin);
const GUID g_AudioInputCategory = MakeGuid("{D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}");

// Zero until ResetPinTemplates runs; indexed by the CAPTURE_FILTER_PIN and AUDIO_FILTER_PIN
// values.
KSPIN_DESCRIPTOR_EX g_CaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_CapturePreviewPins[CAPTURE_PREVIEW_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_HdCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_HdVbiCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_AudioFilterPins[AUDIO_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_VirtualAudioFilterPins[AUDIO_FILTER_PIN_COUNT];

void ResetPinTemplates() {
    g_CaptureFilterPins[CapturePinVideo] =
        VideoCapturePinDescriptor(g_SdRangeList, SD_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    g_CaptureFilterPins[CapturePinAudio] = AudioCapturePinDescriptor();
    g_CaptureFilterPins[CapturePinVbi] = VbiPinDescriptor();
    g_CaptureFilterPins[CapturePinAnalogVideoIn] = AnalogVideoInputPinDescriptor();
    g_CaptureFilterPins[CapturePinAnalogAudioIn] = CaptureAnalogAudioInputPinDescriptor();
    // Every pin of the video capture filter answers dropped frames and compression.
    for (KSPIN_DESCRIPTOR_EX& pin : g_CaptureFilterPins) {
        pin.AutomationTable = &g_VideoCapturePinAutomation;
    }

    // Both pins use the short range list and differ only by pin name.
    g_CapturePreviewPins[0] =
        VideoCapturePinDescriptor(g_ShortRangeList, SHORT_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    g_CapturePreviewPins[1] =
        VideoCapturePinDescriptor(g_ShortRangeList, SHORT_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_PREVIEW);

    // Runs after the automation loop, so every copied pin of both HD arrays inherits the capture
    // filter's automation table; each array then gets its video pin rebuilt over the HD range
    // list.
    for (KSPIN_DESCRIPTOR_EX* pins : {g_HdCaptureFilterPins, g_HdVbiCaptureFilterPins}) {
        for (ULONG i = 0; i < CAPTURE_FILTER_PIN_COUNT; ++i) {
            pins[i] = g_CaptureFilterPins[i];
        }
        pins[CapturePinVideo] =
            VideoCapturePinDescriptor(g_HdRangeList, HD_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    }
    // HD boards of the first array carry no VBI lines.
    g_HdCaptureFilterPins[CapturePinVbi].PinDescriptor.DataRangesCount = 0;
    // With no ranges and no possible instances, the VBI pin keeps its slot, so the enum indexes
    // still hold, but no instance of it can be created.
    g_HdCaptureFilterPins[CapturePinVbi].InstancesPossible = 0;

    g_AudioFilterPins[AudioFilterPinCapture] = AudioCapturePinDescriptor();
    g_AudioFilterPins[AudioFilterPinAnalogIn] =
        AudioFilterAnalogInputPinDescriptor(&g_AnalogAudioInputPinGuid);
    g_VirtualAudioFilterPins[AudioFilterPinCapture] = AudioCapturePinDescriptor();
    g_VirtualAudioFilterPins[AudioFilterPinAnalogIn] =
        AudioFilterAnalogInputPinDescriptor(&g_AudioInputCategory);
}

namespace {

// The templates hold their built-in values from load on, before any device starts.
const bool g_templatesReady = (ResetPinTemplates(), true);

}  // namespace
