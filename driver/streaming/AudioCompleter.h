// The audio capture pin's frame completer and the rules it applies: the frame size of a format,
// the time stamps (120 ms ahead of the clock), and the trim that keeps audio from running ahead
// of video on the models that deliver 50 ms frames.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;
struct PIN_CONTEXT;
struct COMPLETED_FRAME;

// Audio is stamped this far (100 ns) ahead of the clock reading at completion.
inline constexpr LONGLONG AUDIO_TIME_LEAD = 1200000;
inline constexpr LONGLONG AUDIO_DURATION_SHORT = 100000;  // 10 ms frames
inline constexpr LONGLONG AUDIO_DURATION_LONG = 500000;   // 50 ms frames
// A buffer that only runs ahead a little loses four stereo 16-bit samples at its end.
inline constexpr ULONG AUDIO_TRIM_STEP = 16;

// Whether the device's model delivers audio in 50 ms frames with the drift trim.
bool AudioHasLongFrames(const CDevice* pDevice);
// Bytes of one delivered buffer: 10 ms of the format, 50 ms on the long-frame models unless the
// DirectSound patch is on. 0 for a byte rate too small for one frame.
ULONG AudioFrameSize(const CDevice* pDevice, ULONG avgBytesPerSec);

enum class AudioTrimAction { Keep, Shorten, Drop };

struct AUDIO_TRIM_DECISION {
    AudioTrimAction action = AudioTrimAction::Keep;
    // Bytes delivered beyond the expected count (what the debug line prints).
    LONGLONG excess = 0;
};

// The drift trim at one completed buffer. `fields` are the video fields counted since the first
// audio buffer, `delivered` the audio bytes counted so far, `standard` the decoder standard's
// KS_AnalogVideo bits. Checked only past 10800 fields at every tenth field.
AUDIO_TRIM_DECISION DecideAudioTrim(ULONGLONG fields, ULONGLONG delivered, ULONG standard, ULONG frameSize,
                                    ULONG dataUsed);

// Stamps and sizes a completed audio buffer; `now` is the pin's clock reading (ignored without a
// clock). A buffer the transfers never filled (a flush) completes empty and is not counted.
void CompleteAudioFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now);

// Zeroes the device's audio byte, buffer and video field counters: the trim starts over with the
// next audio buffer.
void ResetAudioCounters(CDevice* pDevice);
