// The channel index of a video pin: which per-channel settings and deinterlacer resources it uses.
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

class CDevice;
class CCaptureFilter;

// The virtual capture device's own index.
inline constexpr ULONG VIRTUAL_CAPTURE_CHANNEL = 8;

// The filter's channel; 8 for the virtual video filter of a virtual capture device; with
// CustomInstancesPossibleProperty the first index of the channel's group that no live video pin
// holds. STATUS_INSUFFICIENT_RESOURCES when the group is full. Called under the device mutex,
// which keeps the video pin stack still until the new pin is on it.
NTSTATUS ChooseVideoChannelIndex(const CDevice* pDevice, const CCaptureFilter* pFilter, ULONG* pIndex);
