// The standard pin property set, which the host answers on a filter for the pins its descriptor
// declares: how many pin types there are, and per pin its instances, flow, communication,
// category, name, mediums, interfaces, data ranges and the data intersection that the pin's
// intersect handler computes. A minidriver's own filter table may carry items of the set; those
// win over the host's.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsProperty.h"

inline constexpr GUID KSPROPSETID_Pin = MakeGuid("{8C134960-51AD-11CF-878A-94F801C10000}");

// Requests are a KSP_PIN, except CTYPES (a KSPROPERTY) and DATAINTERSECTION (a KSP_PIN followed by
// a KSMULTIPLE_ITEM of the caller's data ranges, each starting on an 8-byte boundary).
inline constexpr ULONG KSPROPERTY_PIN_CINSTANCES = 0;          // KSPIN_CINSTANCES
inline constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;              // ULONG
inline constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;            // KSPIN_DATAFLOW
inline constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;          // KSMULTIPLE_ITEM of ranges
inline constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;    // the format
inline constexpr ULONG KSPROPERTY_PIN_INTERFACES = 5;          // KSMULTIPLE_ITEM of KSPIN_INTERFACE
inline constexpr ULONG KSPROPERTY_PIN_MEDIUMS = 6;             // KSMULTIPLE_ITEM of KSPIN_MEDIUM
inline constexpr ULONG KSPROPERTY_PIN_COMMUNICATION = 7;       // KSPIN_COMMUNICATION
inline constexpr ULONG KSPROPERTY_PIN_NECESSARYINSTANCES = 9;  // ULONG
inline constexpr ULONG KSPROPERTY_PIN_CATEGORY = 11;           // GUID
inline constexpr ULONG KSPROPERTY_PIN_NAME = 12;               // WCHAR string with its terminating 0
inline constexpr ULONG KSPROPERTY_PIN_CONSTRAINEDDATARANGES = 13;

struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};
static_assert(sizeof(KSPIN_CINSTANCES) == 8);

// What a pin that declares no interface or medium speaks: the standard streaming interface and
// the medium that joins any instance.
inline constexpr GUID KSINTERFACESETID_Standard = MakeGuid("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr GUID KSMEDIUMSETID_Standard = MakeGuid("{4747B320-62CE-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;

namespace kv::ks::detail {

// The host's own filter table: the pin property set. The property dispatch consults it for a
// filter request whose item the minidriver's table does not carry.
const KSAUTOMATION_TABLE& HostFilterAutomation();

// Pins with the id `pinId` open on the filter; the caller holds the filter's control mutex.
ULONG OpenPinInstances(const KSFILTER* filter, ULONG pinId);

// Whether a range is offered to a handler for a format or range of these types (a null GUID on
// either side matches any).
bool RangeTypesCompatible(const KSDATARANGE& range, const KSDATAFORMAT& format);

// The intersection of one caller range (8-byte aligned, FormatSize bytes readable) with the pin's
// ranges in order, until the pin's intersect handler answers other than STATUS_NO_MATCH; `request`
// is handed to the handler. The caller holds the filter's control mutex. `*dataSize` receives the
// format size, also with STATUS_BUFFER_OVERFLOW and STATUS_BUFFER_TOO_SMALL.
NTSTATUS IntersectWithPinRanges(KSFILTER* filter, IRP* irp, KSP_PIN* request, const KSDATARANGE* caller,
                                ULONG bufferSize, void* buffer, ULONG* dataSize);

}  // namespace kv::ks::detail
