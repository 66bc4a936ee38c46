// The compression set of a video capture filter and its pins, and the encoder parameter sets of an
// encoder filter: item ids and request/value layouts (8-byte aligned as the platform lays them out).
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsIdentifier.h"

inline constexpr GUID PROPSETID_VIDCAP_VIDEOCOMPRESSION = MakeGuid("{C6E13343-30AC-11D0-A18C-00A0C9118956}");

inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_GETINFO = 0;
inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE = 1;
inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME = 2;
inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_QUALITY = 3;
inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_KEYFRAME = 4;
inline constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_FRAME_SIZE = 5;

inline constexpr ULONG KS_CompressCanQuality = 0x0001;
inline constexpr ULONG KS_CompressCanCrunch = 0x0002;
inline constexpr ULONG KS_CompressCanKeyFrame = 0x0004;
inline constexpr ULONG KS_CompressCanBFrame = 0x0008;

struct alignas(8) KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    LONG DefaultKeyFrameRate;
    LONG DefaultPFrameRate;
    LONG DefaultQuality;
    LONG NumberOfQualitySettings;
    LONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S) == 48);

struct alignas(8) KSPROPERTY_VIDEOCOMPRESSION_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    LONG Value;
};
static_assert(sizeof(KSPROPERTY_VIDEOCOMPRESSION_S) == 32);

// Encoder parameters: one set per parameter, item 0 the parameter itself, a 32-bit value behind a
// plain request.
inline constexpr GUID ENCAPIPARAM_BITRATE = MakeGuid("{49CC4C43-CA83-4AD4-A9AF-F3696AF666DF}");
inline constexpr GUID ENCAPIPARAM_PEAK_BITRATE = MakeGuid("{703F16A9-3D48-44A1-B077-018DFF915D19}");
inline constexpr GUID ENCAPIPARAM_BITRATE_MODE = MakeGuid("{EE5FB25C-C713-40D1-9D58-C0D7241E250F}");
inline constexpr ULONG ENCAPIPARAM_ITEM = 0;
