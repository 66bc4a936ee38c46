// What a video pin's creation records in the settings: the requested picture size and frame-rate
// ratio of its channel (preview settings for pictures, encoder settings for compressed streams),
// and the multi-channel switcher put back to its single-input defaults. The values are reported
// through the property set and saved with the settings; nothing paces frames by them.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

struct CAPTURE_REQUEST {
    ULONG nChannel;
    ULONG nWidth;
    ULONG nHeight;
    LONGLONG llAvgTimePerFrame;
    // Compressed subtypes (H264, HEVC, X264, X265) with 24 bits per pixel.
    BOOLEAN bCompressed;
};

// 0x08000000 | (width << 12) | height.
ULONG PackedResolution(ULONG width, ULONG height);
// 0x08000000 | (N - 1), N the source rate over the requested one rounded to the nearest integer.
ULONG FrameRateRatio(const CDevice* pDevice, const CAPTURE_REQUEST& request);

// The switcher reset, then the request's resolution and ratio into its channel's settings; the
// channel's average-rate setting is cleared. A channel beyond the tables records nothing.
void RecordCaptureSettings(CDevice* pDevice, const CAPTURE_REQUEST& request);

// Whether a video subtype's FourCC is one of the compressed ones.
bool IsCompressedFourCC(ULONG fourcc);
