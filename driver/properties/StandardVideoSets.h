// The standard property sets of the video capture filter: ProcAmp, video control, video decoder
// and video compression. They read and write the same settings entries as the custom items.
#pragma once

#include "platform/ks/KsProperty.h"

// The sets in the order the filter's automation table lists them, ahead of the custom set.
inline constexpr ULONG VIDEO_STANDARD_SET_COUNT = 4;
extern const KSPROPERTY_SET g_VideoStandardSets[VIDEO_STANDARD_SET_COUNT];

// The frame intervals (100-ns units) the video control frame-rates item lists for the device's
// current standard and OEM settings; returns the count written to `intervals` (at most 2).
class CDevice;
ULONG FrameIntervalsOf(const CDevice* pDevice, LONGLONG intervals[2]);
// Whether `standard` belongs to the 60-Hz family (NTSC-M, NTSC-M-J, NTSC-433, PAL-M, PAL-60).
inline bool IsSixtyHertzStandard(ULONG standard) {
    return (standard & 0xA07) != 0;
}
