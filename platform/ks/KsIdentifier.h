// Identifiers of the kernel-streaming vocabulary: the (set, id, flags) triple that names a
// property, a method, an event or a medium, and the pin property request that carries a pin id.
#pragma once

#include "platform/com/Guid.h"
#include "platform/kernel/NtTypes.h"

struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
static_assert(sizeof(KSIDENTIFIER) == 24);

using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
// A medium names the wire between two pins: the graph builder joins an output and an input pin
// that carry the same Set and Id.
using KSPIN_MEDIUM = KSIDENTIFIER;

inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;

// A pin property request: the property followed by the pin it addresses.
struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32);
