// The dropped-frames property of the video capture pin: frames the pin delivered and dropped, and
// the size of its pictures. Applications read it to judge a capture; kvcap reads it at the end.
#pragma once

#include "platform/com/Guid.h"
#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsIdentifier.h"

inline constexpr GUID PROPSETID_VIDCAP_DROPPEDFRAMES = MakeGuid("{C6E13344-30AC-11D0-A18C-00A0C9118956}");
inline constexpr ULONG KSPROPERTY_DROPPEDFRAMES_CURRENT = 0;

struct KSPROPERTY_DROPPEDFRAMES_CURRENT_S {
    KSPROPERTY Property;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48);

struct KSAUTOMATION_TABLE;
struct KSPROPERTY_SET;
extern const KSPROPERTY_SET g_DroppedFramesSet;
// The automation table of the video capture filter's pins: dropped frames and compression.
extern const KSAUTOMATION_TABLE g_VideoCapturePinAutomation;
