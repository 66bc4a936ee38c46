// The standard video capture property sets a capture filter answers: ProcAmp, video control and
// video decoder, with their item ids and request/value layouts. Each value structure begins with
// the request it answers and is 8-byte aligned as the platform lays it out.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsFilter.h"  // KSMULTIPLE_ITEM
#include "platform/ks/KsIdentifier.h"

// Set identifiers of the three video capture sets; the item ids below are numbered from 0 within
// each.
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = MakeGuid("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL = MakeGuid("{6A2E0670-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_VIDEODECODER = MakeGuid("{C6E13350-30AC-11D0-A18C-00A0C9118956}");

// ProcAmp item ids.
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_HUE = 2;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SATURATION = 3;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_GAMMA = 5;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_COLORENABLE = 6;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE = 7;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION = 8;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_GAIN = 9;

// The ProcAmp value layout: a 24-byte request, then 12 bytes of fields, 36 bytes padded to 40 by
// alignas(8).
struct alignas(8) KSPROPERTY_VIDEOPROCAMP_S {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

// Video control item ids.
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_CAPS = 0;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE = 1;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_FRAME_RATES = 2;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_MODE = 3;

// Two 4-byte fields with 4-byte alignment, so it can sit at any 4-byte offset of the structures
// below.
struct KS_SIZE {
    LONG cx;
    LONG cy;
};

// A 24-byte request plus two words: exactly 32 bytes.
struct alignas(8) KSPROPERTY_VIDEOCONTROL_CAPS_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG VideoControlCaps;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32);

// Same 32-byte shape as CAPS_S, with a signed Mode.
struct alignas(8) KSPROPERTY_VIDEOCONTROL_MODE_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    LONG Mode;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32);

// Dimensions ends at offset 40, so both LONGLONG fields land on 8-byte boundaries at 40 and 48
// with no inner padding; 56 bytes in all.
struct alignas(8) KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    KS_SIZE Dimensions;
    LONGLONG CurrentActualFrameRate;
    LONGLONG CurrentMaxAvailableFrameRate;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56);

// The same leading fields as ACTUAL_FRAME_RATE_S without the two rates: 40 bytes.
struct alignas(8) KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    KS_SIZE Dimensions;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40);

// Video decoder item ids.
inline constexpr ULONG KSPROPERTY_VIDEODECODER_CAPS = 0;
// Video decoder item ids, each the Id of a request in PROPSETID_VIDCAP_VIDEODECODER.
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STANDARD = 1;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STATUS = 2;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE = 3;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_VCR_TIMING = 4;

inline constexpr ULONG KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED = 0x0004;

// Four words after the request: 24 + 16 = 40, no padding.
struct alignas(8) KSPROPERTY_VIDEODECODER_CAPS_S {
    KSPROPERTY Property;
    ULONG StandardsSupported;
    ULONG Capabilities;
    ULONG SettlingTime;
    ULONG HSyncPerVSync;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S) == 40);

// One-word layout: 28 bytes padded to 32.
struct alignas(8) KSPROPERTY_VIDEODECODER_S {
    KSPROPERTY Property;
    ULONG Value;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_S) == 32);

// Two words after the request, 32 bytes exactly.
struct alignas(8) KSPROPERTY_VIDEODECODER_STATUS_S {
    KSPROPERTY Property;
    ULONG NumberOfLines;
    ULONG SignalLocked;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32);
