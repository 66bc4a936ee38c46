// The standard property sets of the analog front-end filters: crossbar, TV tuner and TV audio,
// with their item ids, physical connector types and request/value layouts (8-byte aligned as the
// platform lays them out).
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsIdentifier.h"

// Set identifiers that a request's set is compared with; the item ids further down are numbered
// within each of these sets.
inline constexpr GUID PROPSETID_VIDCAP_CROSSBAR = MakeGuid("{6A2E0640-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_TUNER = MakeGuid("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID PROPSETID_VIDCAP_TVAUDIO = MakeGuid("{6A2E0650-28E4-11D0-A18C-00A0C9118956}");

// Physical connector types of crossbar pins.
inline constexpr ULONG PhysConn_Video_Tuner = 1;
inline constexpr ULONG PhysConn_Video_Composite = 2;
inline constexpr ULONG PhysConn_Video_SVideo = 3;
inline constexpr ULONG PhysConn_Video_RGB = 4;
inline constexpr ULONG PhysConn_Video_YRYBY = 5;
inline constexpr ULONG PhysConn_Video_SerialDigital = 6;
inline constexpr ULONG PhysConn_Video_ParallelDigital = 7;
inline constexpr ULONG PhysConn_Video_VideoDecoder = 12;
// Audio connector types start at 0x1000, above every video type listed.
inline constexpr ULONG PhysConn_Audio_Tuner = 0x1000;
inline constexpr ULONG PhysConn_Audio_Line = 0x1001;
inline constexpr ULONG PhysConn_Audio_AudioDecoder = 0x1009;

// Crossbar item ids, the Id of a request in the crossbar set.
inline constexpr ULONG KSPROPERTY_CROSSBAR_CAPS = 0;
inline constexpr ULONG KSPROPERTY_CROSSBAR_PININFO = 1;
inline constexpr ULONG KSPROPERTY_CROSSBAR_CAN_ROUTE = 2;
inline constexpr ULONG KSPROPERTY_CROSSBAR_ROUTE = 3;

// A 24-byte request followed by two counts fills exactly 32 bytes, so alignas(8) adds no padding
// here.
struct alignas(8) KSPROPERTY_CROSSBAR_CAPS_S {
    KSPROPERTY Property;
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32);

// A 24-byte request and four 4-byte fields end at 40; a 24-byte medium then makes 64 bytes with no
// padding.
struct alignas(8) KSPROPERTY_CROSSBAR_PININFO_S {
    KSPROPERTY Property;
    KSPIN_DATAFLOW Direction;
    ULONG Index;
    ULONG PinType;
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64);

// 24 + 12 = 36 bytes of fields; alignas(8) rounds the size up to 40.
struct alignas(8) KSPROPERTY_CROSSBAR_ROUTE_S {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    ULONG CanRoute;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40);

inline constexpr ULONG KSPROPERTY_TUNER_CAPS = 0;
inline constexpr ULONG KSPROPERTY_TUNER_MODE_CAPS = 1;
inline constexpr ULONG KSPROPERTY_TUNER_MODE = 2;
inline constexpr ULONG KSPROPERTY_TUNER_STANDARD = 3;
inline constexpr ULONG KSPROPERTY_TUNER_FREQUENCY = 4;
inline constexpr ULONG KSPROPERTY_TUNER_INPUT = 5;
inline constexpr ULONG KSPROPERTY_TUNER_STATUS = 6;
inline constexpr ULONG KSPROPERTY_TUNER_IF_MEDIUM = 7;

// Mode values are distinct single bits, so more than one can be set at once in a ModesSupported
// mask.
inline constexpr ULONG KSPROPERTY_TUNER_MODE_TV = 0x0001;
inline constexpr ULONG KSPROPERTY_TUNER_MODE_FM_RADIO = 0x0002;
inline constexpr ULONG KS_TUNER_STRATEGY_PLL = 0x01;

// 24 + 4 = 28 bytes, three 24-byte media bring it to 100, and alignas(8) pads it to 104.
struct alignas(8) KSPROPERTY_TUNER_CAPS_S {
    KSPROPERTY Property;
    ULONG ModesSupported;
    KSPIN_MEDIUM VideoMedium;
    KSPIN_MEDIUM TVAudioMedium;
    KSPIN_MEDIUM RadioAudioMedium;
};
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104);

// Eight 4-byte fields after the 24-byte request make 56 bytes, with no padding.
struct alignas(8) KSPROPERTY_TUNER_MODE_CAPS_S {
    KSPROPERTY Property;
    ULONG Mode;
    ULONG StandardsSupported;
    ULONG MinFrequency;
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG NumberOfInputs;
    ULONG SettlingTime;
    ULONG Strategy;
};
static_assert(sizeof(KSPROPERTY_TUNER_MODE_CAPS_S) == 56);

// The mode, standard and input items share this layout: the request and one word.
struct alignas(8) KSPROPERTY_TUNER_WORD_S {
    KSPROPERTY Property;
    ULONG Value;
};
using KSPROPERTY_TUNER_MODE_S = KSPROPERTY_TUNER_WORD_S;
using KSPROPERTY_TUNER_STANDARD_S = KSPROPERTY_TUNER_WORD_S;
using KSPROPERTY_TUNER_INPUT_S = KSPROPERTY_TUNER_WORD_S;
// One assert covers all three aliases, since they name the same type: 24 + 4 = 28, padded to 32.
static_assert(sizeof(KSPROPERTY_TUNER_WORD_S) == 32);

// Seven 4-byte fields after the request make 52 bytes, padded to 56 by alignas(8).
struct alignas(8) KSPROPERTY_TUNER_FREQUENCY_S {
    KSPROPERTY Property;
    ULONG Frequency;
    ULONG LastFrequency;
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
};
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56);

// 24 + 16 = 40, already a multiple of 8.
struct alignas(8) KSPROPERTY_TUNER_STATUS_S {
    KSPROPERTY Property;
    ULONG CurrentFrequency;
    ULONG PLLOffset;
    ULONG SignalStrength;
    ULONG Busy;
};
static_assert(sizeof(KSPROPERTY_TUNER_STATUS_S) == 40);

// The request plus one 24-byte medium, 48 bytes.
struct alignas(8) KSPROPERTY_TUNER_IF_MEDIUM_S {
    KSPROPERTY Property;
    KSPIN_MEDIUM IFMedium;
};
static_assert(sizeof(KSPROPERTY_TUNER_IF_MEDIUM_S) == 48);

// TV audio item ids, numbered from 0 within PROPSETID_VIDCAP_TVAUDIO.
inline constexpr ULONG KSPROPERTY_TVAUDIO_CAPS = 0;
inline constexpr ULONG KSPROPERTY_TVAUDIO_MODE = 1;
inline constexpr ULONG KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES = 2;

// 24 + 4 + 48 = 76 bytes, padded to 80.
struct alignas(8) KSPROPERTY_TVAUDIO_CAPS_S {
    KSPROPERTY Property;
    ULONG Capabilities;
    KSPIN_MEDIUM InputMedium;
    KSPIN_MEDIUM OutputMedium;
};
static_assert(sizeof(KSPROPERTY_TVAUDIO_CAPS_S) == 80);

// Same shape as the tuner word layout: 28 bytes padded to 32.
struct alignas(8) KSPROPERTY_TVAUDIO_S {
    KSPROPERTY Property;
    ULONG Mode;
};
static_assert(sizeof(KSPROPERTY_TVAUDIO_S) == 32);
