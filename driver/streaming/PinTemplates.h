// The pin descriptor templates of the capture filters: the five pins of the video capture filter,
// the capture/preview pair, the two alternative arrays of HD boards and the two pins of the audio
// capture filter, with their allocator framing and operations. Templates are driver-global; the
// device start adjusts them by model and settings and each filter edits its own copy.
#pragma once

#include "platform/ks/KsFilter.h"

enum CAPTURE_FILTER_PIN : ULONG {
    CapturePinVideo = 0,
    CapturePinAudio = 1,
    CapturePinVbi = 2,
    CapturePinAnalogVideoIn = 3,
    CapturePinAnalogAudioIn = 4,
};
enum AUDIO_FILTER_PIN : ULONG { AudioFilterPinCapture = 0, AudioFilterPinAnalogIn = 1 };

inline constexpr ULONG CAPTURE_FILTER_PIN_COUNT = 5;
inline constexpr ULONG CAPTURE_PREVIEW_PIN_COUNT = 2;
inline constexpr ULONG AUDIO_FILTER_PIN_COUNT = 2;

extern KSPIN_DESCRIPTOR_EX g_CaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
// Skype patch: a video capture pin and a preview pin over the short list.
extern KSPIN_DESCRIPTOR_EX g_CapturePreviewPins[CAPTURE_PREVIEW_PIN_COUNT];
// CustomCompanyOemYProperty: the HD capture pin; the first array (the boards the model table names
// for it) has no VBI.
extern KSPIN_DESCRIPTOR_EX g_HdCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
extern KSPIN_DESCRIPTOR_EX g_HdVbiCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
// The audio capture filter: capture pin and analog audio input (category and name …5A010211).
extern KSPIN_DESCRIPTOR_EX g_AudioFilterPins[AUDIO_FILTER_PIN_COUNT];
// The virtual audio filter's pins: as above, the input announced under the audio input category.
extern KSPIN_DESCRIPTOR_EX g_VirtualAudioFilterPins[AUDIO_FILTER_PIN_COUNT];

extern const KSALLOCATOR_FRAMING_EX g_VideoFraming;
extern const KSALLOCATOR_FRAMING_EX g_AudioFraming;
extern const KSALLOCATOR_FRAMING_EX g_VbiFraming;

// Puts every pin template back to its built-in values (the start of a device's model adjustments).
void ResetPinTemplates();

// GUIDs of the pins, for the edits that give a filter its own.
extern const GUID g_AnalogAudioInputPinGuid;  // …5A010211
extern const GUID g_AudioInputCategory;       // {D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}
