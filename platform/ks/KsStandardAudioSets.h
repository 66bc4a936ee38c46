// The audio property set the volume and mute nodes of an audio capture filter answer: item ids and
// the node request layouts (8-byte aligned as the platform lays them out).
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsIdentifier.h"
#include "platform/ks/KsProperty.h"

inline constexpr GUID KSPROPSETID_Audio = MakeGuid("{45FFAAA0-6E1B-11D0-BCF2-444553540000}");

inline constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
inline constexpr ULONG KSPROPERTY_AUDIO_MUTE = 13;
inline constexpr ULONG KSPROPERTY_AUDIO_CPU_RESOURCES = 33;

// CPU_RESOURCES: the node's work is done off the host processor.
inline constexpr ULONG KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU = 0x00000000;
inline constexpr ULONG KSAUDIO_CPU_RESOURCES_HOST_CPU = 0x7FFFFFFF;

// A node request: the property and the node; the same bytes as KSP_NODE.
struct alignas(8) KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY) == 32);

// A node request for one channel of the node.
struct alignas(8) KSNODEPROPERTY_AUDIO_CHANNEL {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40);
