// The kernel-streaming class driver's filter and pin side as a minidriver sees it: filter and pin
// descriptors, the filter and pin objects handed to its dispatch routines, allocator framing,
// topology, and the services that create factories, register pinless filters and edit
// descriptors per object.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsDevice.h"
#include "platform/ks/KsFormats.h"
#include "platform/ks/KsIdentifier.h"

struct KSFILTER;
struct KSPIN;
struct KSFILTERFACTORY;
// Property, method and event sets of a filter, pin or node; defined with the property dispatch.
struct KSAUTOMATION_TABLE;
struct KSCOMPONENTID;
struct KSATTRIBUTE_LIST;
struct KSCLOCK_DISPATCH;
struct KSALLOCATOR_DISPATCH;

// Items a filter or pin owns and frees with itself (descriptor copies made by _KsEdit).
using KSOBJECT_BAG = PVOID;

using KSPIN_INTERFACE = KSIDENTIFIER;

enum KSPIN_DATAFLOW : LONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };

enum KSPIN_COMMUNICATION : LONG {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4
};

enum KSSTATE : LONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
enum KSRESET : LONG { KSRESET_BEGIN = 0, KSRESET_END = 1 };

struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};

struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const KSDATARANGE* const* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    LONGLONG Reserved;
};

// Allocator framing: how many frames of which size a pin's buffers have.
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};

struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};

struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};

struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};

struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};

inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY = 0x00000004;
inline constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;

// Dispatch routines.
using PFNKSFILTERIRP = NTSTATUS (*)(KSFILTER* filter, IRP* irp);
using PFNKSFILTERPROCESS = NTSTATUS (*)(KSFILTER* filter, PVOID processPinsIndex);
using PFNKSFILTERVOID = NTSTATUS (*)(KSFILTER* filter);

struct KSFILTER_DISPATCH {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
};

using PFNKSPINIRP = NTSTATUS (*)(KSPIN* pin, IRP* irp);
using PFNKSPIN = NTSTATUS (*)(KSPIN* pin);
using PFNKSPINVOID = void (*)(KSPIN* pin);
// The new format is the pin's ConnectionFormat; `oldFormat` is null when the pin is being created.
using PFNKSPINSETDATAFORMAT = NTSTATUS (*)(KSPIN* pin, const KSDATAFORMAT* oldFormat,
                                           const KSMULTIPLE_ITEM* oldAttributeList,
                                           const KSDATARANGE* dataRange,
                                           const KSATTRIBUTE_LIST* attributeRange);
using PFNKSPINSETDEVICESTATE = NTSTATUS (*)(KSPIN* pin, KSSTATE toState, KSSTATE fromState);

struct KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
};

// Turns the caller's range and one of the pin's ranges into a format. With `dataBufferSize` 0
// it answers STATUS_BUFFER_OVERFLOW and the format size in `*dataSize`; STATUS_NO_MATCH lets the
// host try the pin's next range. `context` is the KSFILTER.
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, IRP* irp, KSP_PIN* pin,
                                             const KSDATARANGE* dataRange,
                                             const KSDATARANGE* matchingDataRange, ULONG dataBufferSize,
                                             PVOID data, ULONG* dataSize);

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

inline constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
inline constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
inline constexpr ULONG KSPIN_FLAG_USE_STANDARD_TRANSPORT = 0x00040000;

struct KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};

// A connection inside a filter's topology; KSFILTER_NODE stands for the filter's own pins.
struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
inline constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};
inline constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

struct KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    KSPRIORITY ConnectionPriority;
    KSDATAFORMAT* ConnectionFormat;
    KSMULTIPLE_ITEM* AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
};

struct KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

using PFNKSFILTERFACTORYPOWER = void (*)(KSFILTERFACTORY* filterFactory, DEVICE_POWER_STATE state);

// Creates a factory that opens filters of `descriptor` on the device whose functional device
// object is `deviceObject`. The descriptor must stay valid for the factory's life. A null
// `refString` takes the registry form of the descriptor's reference GUID.
NTSTATUS KsCreateFilterFactory(DEVICE_OBJECT* deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               const WCHAR* refString, PVOID securityDescriptor, ULONG createItemFlags,
                               PFNKSFILTERFACTORYPOWER sleepCallback, PFNKSFILTERFACTORYPOWER wakeCallback,
                               KSFILTERFACTORY** filterFactory);

// Publishes a filter without kernel-streaming pins for the device `deviceObject` (the physical
// device object) under `interfaceClassGuid`: per pin its direction (TRUE for an output) and its
// medium, so that the graph builder can join it to other filters.
NTSTATUS KsRegisterFilterWithNoKSPins(DEVICE_OBJECT* deviceObject, const GUID* interfaceClassGuid,
                                      ULONG pinCount, const BOOL* pinDirection,
                                      const KSPIN_MEDIUM* mediumList, const GUID* categoryList);

// Gives the object its own copy of the item `*pointerToPointerToItem` points at (`oldSize` bytes
// copied, grown to `newSize` with zeros) and points it there; an item the object already owns is
// only grown when needed. The copy is freed with the object.
NTSTATUS _KsEdit(KSOBJECT_BAG objectBag, PVOID* pointerToPointerToItem, ULONG newSize, ULONG oldSize,
                 ULONG tag);

template <typename Object, typename Item>
NTSTATUS KsEditSized(Object* object, Item** pointerToPointer, ULONG newSize, ULONG oldSize, ULONG tag) {
    PVOID item = const_cast<void*>(static_cast<const void*>(*pointerToPointer));
    const NTSTATUS status = _KsEdit(object->Bag, &item, newSize, oldSize, tag);
    if (NT_SUCCESS(status)) {
        *pointerToPointer = static_cast<Item*>(item);
    }
    return status;
}

template <typename Object, typename Item>
NTSTATUS KsEdit(Object* object, Item** pointerToPointer, ULONG tag) {
    return KsEditSized(object, pointerToPointer, sizeof(Item), sizeof(Item), tag);
}

// The device a filter or pin belongs to; null for an object the host did not create.
KSDEVICE* KsFilterGetDevice(const KSFILTER* filter);
KSDEVICE* KsPinGetDevice(const KSPIN* pin);
inline KSDEVICE* KsGetDevice(const KSFILTER* filter) {
    return KsFilterGetDevice(filter);
}
inline KSDEVICE* KsGetDevice(const KSPIN* pin) {
    return KsPinGetDevice(pin);
}
KSFILTER* KsPinGetParentFilter(const KSPIN* pin);
