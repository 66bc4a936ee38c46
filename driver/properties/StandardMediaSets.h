// The standard sets beyond the picture and front-end controls: video compression on the video
// capture filter and its pins, volume and mute on the audio capture filter's nodes, and the encoder
// parameters of the encoder filter. Their handlers use the same settings entries as the custom
// items.
#pragma once

#include "platform/ks/KsProperty.h"

extern const KSPROPERTY_SET g_CompressionSet;
extern const KSAUTOMATION_TABLE g_VolumeNodeAutomation;
extern const KSAUTOMATION_TABLE g_MuteNodeAutomation;
extern const KSAUTOMATION_TABLE g_EncoderAutomation;

// The encoder's peak bit rate after a change of bit rate, peak or mode: in mode 1, and in mode 2
// when the peak lies outside [1.1, 1.5] x the bit rate, the peak follows the bit rate.
ULONG AdjustedPeakBitRate(ULONG bitRate, ULONG peak, ULONG mode);
