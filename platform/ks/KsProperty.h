// Properties as the kernel-streaming class driver dispatches them: the request layouts, the
// automation tables a minidriver attaches to its filters, pins and nodes, the basic-support
// layouts, and the services a property handler calls to find the object of its request.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsIdentifier.h"

// Request flags (KSPROPERTY_TYPE_GET and _SET are in KsIdentifier.h).
inline constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
inline constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSPROPERTY_TYPE_RELATIONS = 0x00000400;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZESET = 0x00000800;
inline constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZESET = 0x00001000;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZERAW = 0x00002000;
inline constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZERAW = 0x00004000;
inline constexpr ULONG KSPROPERTY_TYPE_SERIALIZESIZE = 0x00008000;
inline constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
// The request addresses a topology node: it is a KSP_NODE and the node's table answers it.
inline constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// A node property request: the property followed by the node it addresses.
struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_NODE) == 32);

// A property, method or event handler: `request` is the caller's request (at least the item's
// MinProperty bytes), `data` its value buffer (at least MinData bytes). The handler sets
// irp->IoStatus.Information to the bytes it returns; the dispatcher presets it to MinData.
using PFNKSHANDLER = NTSTATUS (*)(IRP* irp, KSIDENTIFIER* request, PVOID data);

// Basic-support layouts: a description, then per members list a header and its members.
struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;

inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL = 0x00000002;
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM = 0x00000004;

struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;  // bytes of the members that follow
    ULONG MembersCount;
    ULONG Flags;
};
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

// Signed and unsigned bounds share their storage as on the platform; read the pair the property
// type calls for.
union KSPROPERTY_BOUNDS_LONG {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    } Signed;
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    } Unsigned;
};
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8);

struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

// One members list of declared values: the header's MembersSize bytes at Members.
struct KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const void* Members;
};

struct KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
};

// The general type set of basic-support descriptions; the id is the value's variant type.
inline constexpr GUID KSPROPTYPESETID_General = MakeGuid("{97E99BA0-BDEA-11CF-A5D6-28DB04C10000}");
inline constexpr ULONG VT_I4 = 3;
inline constexpr ULONG VT_BOOL = 11;
inline constexpr ULONG VT_UI4 = 19;

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;  // null: a get is refused
    ULONG MinProperty;                // request bytes, at least sizeof(KSPROPERTY)
    ULONG MinData;                    // value bytes; 0 accepts any length
    PFNKSHANDLER SetPropertyHandler;  // null: a set is refused
    const KSPROPERTY_VALUES* Values;  // answers basic support when there is no SupportHandler
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

struct KSMETHOD_SET;
struct KSEVENT_SET;

struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;  // stride of the item arrays; sizeof(KSPROPERTY_ITEM) or more
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
    PVOID Alignment;
};

// Table helpers: a set over a const array of items, a table over a const array of sets.
template <ULONG N>
constexpr KSPROPERTY_SET KsPropertySet(const GUID* set, const KSPROPERTY_ITEM (&items)[N]) {
    return KSPROPERTY_SET{set, N, items, 0, nullptr};
}
template <ULONG N>
constexpr KSAUTOMATION_TABLE KsAutomationTable(const KSPROPERTY_SET (&sets)[N]) {
    return KSAUTOMATION_TABLE{N, sizeof(KSPROPERTY_ITEM), sets, 0, 0, nullptr, 0, 0, nullptr, nullptr};
}

// Control codes of requests on filter and pin handles (device type 0x2F, direct to the caller's
// buffers).
inline constexpr ULONG IOCTL_KS_PROPERTY = 0x002F0003;
inline constexpr ULONG IOCTL_KS_ENABLE_EVENT = 0x002F0007;
inline constexpr ULONG IOCTL_KS_DISABLE_EVENT = 0x002F000B;
inline constexpr ULONG IOCTL_KS_METHOD = 0x002F000F;
inline constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x002F8013;
inline constexpr ULONG IOCTL_KS_READ_STREAM = 0x002F4017;
inline constexpr ULONG IOCTL_KS_RESET_STATE = 0x002F001B;

// The object a property request was sent to, valid while its handler runs: the filter (also for
// a pin or node request), the pin (null for a filter request) and the node (ULONG(-1) when the
// request carries no topology flag). Null / ULONG(-1) for a packet the dispatcher did not send.
KSFILTER* KsGetFilterFromIrp(IRP* irp);
KSPIN* KsGetPinFromIrp(IRP* irp);
ULONG KsGetNodeIdFromIrp(IRP* irp);

namespace kv::ks {

// Dispatches one property request to `filter` (and `pin` when the request went to a pin handle)
// under the filter's control mutex: `request` of `requestLength` bytes, `data` of `dataLength`
// bytes (the value for a set, the reply buffer otherwise). `*returned` receives the byte count of
// the reply or, with STATUS_BUFFER_TOO_SMALL / STATUS_BUFFER_OVERFLOW, the length needed.
NTSTATUS DispatchProperty(KSFILTER* filter, KSPIN* pin, const void* request, ULONG requestLength, void* data,
                          ULONG dataLength, ULONG* returned);

}  // namespace kv::ks
