// A small minidriver for the property tests: one filter with a property table on the filter, on
// its pin and on a topology node, registered with the host and bound to a device through the real
// device host, so that requests travel the same path as an application's.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/ks/DeviceHost.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsPinProperties.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"

namespace property_test {

// kSetA carries the filter's item table and the pin's, kSetB the node's table and the bridge pin's
// medium, and kUnknownSet appears in none of the tables below.
inline constexpr GUID kSetA = MakeGuid("{0B7C1E40-5A3D-4F0E-9C61-2F8D3B7A1001}");
inline constexpr GUID kSetB = MakeGuid("{0B7C1E40-5A3D-4F0E-9C61-2F8D3B7A1002}");
inline constexpr GUID kUnknownSet = MakeGuid("{0B7C1E40-5A3D-4F0E-9C61-2F8D3B7A10FF}");
// Given to the filter descriptor as its ReferenceGuid.
inline constexpr GUID kReference = MakeGuid("{0B7C1E40-5A3D-4F0E-9C61-2F8D3B7A2001}");

// What the last handler saw.
struct Seen {
    std::string handler;
    KSFILTER* filter = nullptr;
    KSPIN* pin = nullptr;
    ULONG node = 0;
    // IoStatus.Information as the IRP held it when the handler was entered, before any handler
    // changes it.
    ULONG presetInformation = 0;
    // Keeps this initial value until a handler has run.
    KIRQL irql = 0xFF;
    // Only grows, so a caller compares it before and after a request to learn whether any handler
    // ran.
    int calls = 0;
};
// Shared by every handler and overwritten by each Record call, so it describes only the last one.
inline Seen g_seen;
// The four bytes that item 1's get returns; SetFirst writes it for both item 1 and item 4, so a
// set on item 4 also changes what item 1 reads.
inline ULONG g_stored = 0;

// Fills g_seen from the IRP and the current IRQL and always returns STATUS_SUCCESS. Handlers that
// return its result leave IoStatus.Information as the host set it.
inline NTSTATUS Record(const char* name, IRP* irp) {
    g_seen.handler = name;
    g_seen.filter = KsGetFilterFromIrp(irp);
    g_seen.pin = KsGetPinFromIrp(irp);
    g_seen.node = KsGetNodeIdFromIrp(irp);
    g_seen.presetInformation = static_cast<ULONG>(irp->IoStatus.Information);
    g_seen.irql = KeGetCurrentIrql();
    ++g_seen.calls;
    return STATUS_SUCCESS;
}

// Copies four bytes into the reply; item 1 declares a minimum data size of 4, which this copy
// relies on.
inline NTSTATUS GetFirst(IRP* irp, KSIDENTIFIER*, PVOID data) {
    std::memcpy(data, &g_stored, sizeof(g_stored));
    return Record("get-first", irp);
}
// Reads four bytes from the request's data into g_stored.
inline NTSTATUS SetFirst(IRP* irp, KSIDENTIFIER*, PVOID data) {
    std::memcpy(&g_stored, data, sizeof(g_stored));
    return Record("set-first", irp);
}
// Records under its own name, so a test can tell whether the second entry for identifier 1
// answered.
inline NTSTATUS GetSecond(IRP* irp, KSIDENTIFIER*, PVOID) {
    return Record("get-second", irp);
}
// Items 2 to 5 all use this handler, so the recorded name alone does not tell them apart.
inline NTSTATUS GetOnly(IRP* irp, KSIDENTIFIER*, PVOID) {
    return Record("get-only", irp);
}
// Claims more than it was given: the host must not report it.
inline NTSTATUS GetOverclaim(IRP* irp, KSIDENTIFIER*, PVOID) {
    // Record runs first, so presetInformation holds the host's value before the claim of 4096
    // bytes overwrites it; item 6 asks for a data minimum of 0.
    Record("get-overclaim", irp);
    irp->IoStatus.Information = 4096;
    return STATUS_SUCCESS;
}
// Item 5's basic-support handler; it reports zero bytes returned.
inline NTSTATUS Support(IRP* irp, KSIDENTIFIER*, PVOID) {
    Record("support", irp);
    irp->IoStatus.Information = 0;
    return STATUS_SUCCESS;
}
inline NTSTATUS GetPinItem(IRP* irp, KSIDENTIFIER*, PVOID) {
    return Record("get-pin", irp);
}
inline NTSTATUS GetNodeItem(IRP* irp, KSIDENTIFIER*, PVOID) {
    return Record("get-node", irp);
}

// Pin 0's minidriver side: the states it was walked through, and a Process that fills every
// waiting buffer with 0x5A while `g_fillBuffers` holds.
inline std::vector<std::pair<KSSTATE, KSSTATE>> g_stateWalk;
// Read on each Process call; while false, Process returns at once and leaves every waiting buffer
// as it is.
inline std::atomic<bool> g_fillBuffers{true};

// Stores (from, to), the reverse of the parameter order.
inline NTSTATUS PinSetDeviceState(KSPIN*, KSSTATE to, KSSTATE from) {
    g_stateWalk.emplace_back(from, to);
    return STATUS_SUCCESS;
}
// The edge is never reassigned, so once it is non-null the loop ends only when
// KsStreamPointerAdvance fails. Each frame is filled to its FrameExtent and marked fully used.
inline NTSTATUS PinProcess(KSPIN* pin) {
    if (!g_fillBuffers) {
        return STATUS_SUCCESS;
    }
    KSSTREAM_POINTER* edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    while (edge != nullptr) {
        KSSTREAM_HEADER* header = edge->StreamHeader;
        std::memset(header->Data, 0x5A, header->FrameExtent);
        header->DataUsed = header->FrameExtent;
        if (!NT_SUCCESS(KsStreamPointerAdvance(edge))) {
            break;
        }
    }
    return STATUS_SUCCESS;
}
// Only Process and SetDeviceState are set; every other callback stays null from the value
// initialization.
inline KSPIN_DISPATCH MakePinDispatch() {
    KSPIN_DISPATCH dispatch{};
    dispatch.Process = PinProcess;
    dispatch.SetDeviceState = PinSetDeviceState;
    return dispatch;
}
inline const KSPIN_DISPATCH kPinDispatch = MakePinDispatch();

// Delta 1, reserved 0, signed bounds 0 to 255.
inline constexpr KSPROPERTY_STEPPING_LONG kStepping = {1, 0, {.Signed = {0, 255}}};
// The default lies inside the stepped range.
inline constexpr LONG kDefault = 128;
// Each header gives member kind, member size, member count and flags; the second marks its single
// value as the default.
inline const KSPROPERTY_MEMBERSLIST kMembers[2] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(kStepping), 1, 0}, &kStepping},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(kDefault), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
};
// General property type, VT_I4, with two member lists; item 4 points here, so its basic support
// can describe the range and the default.
inline const KSPROPERTY_VALUES kValues = {{KSPROPTYPESETID_General, VT_I4, 0}, 2, kMembers};
// Full basic-support reply of item 4: description, two headers, their members.
inline constexpr ULONG kFullSupport = sizeof(KSPROPERTY_DESCRIPTION) + 2 * sizeof(KSPROPERTY_MEMBERSHEADER) +
                                      sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(LONG);

// Fields: identifier, get handler, minimum property size, minimum data size, set handler, values,
// relation count, relations, support handler, serialized size. Item 3 asks for 32 input bytes and
// 8 data bytes; item 4 has values, item 5 a support handler, and item 6 no data minimum.
inline const KSPROPERTY_ITEM kFilterItems[] = {
    {1, GetFirst, sizeof(KSPROPERTY), 4, SetFirst, nullptr, 0, nullptr, nullptr, 0},
    // The same identifier again: never reached.
    {1, GetSecond, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {2, GetOnly, sizeof(KSPROPERTY), 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {3, GetOnly, 32, 8, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {4, GetOnly, sizeof(KSPROPERTY), 4, SetFirst, &kValues, 0, nullptr, nullptr, 0},
    {5, GetOnly, sizeof(KSPROPERTY), 4, nullptr, nullptr, 0, nullptr, Support, 0},
    {6, GetOverclaim, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
};
// The minidriver's own item of the standard pin set: it wins over the host's.
inline NTSTATUS GetPinName(IRP* irp, KSIDENTIFIER*, PVOID) {
    // Item 12 of the standard pin set, taking 32 input bytes and no data minimum.
    return Record("pin-name", irp);
}
inline const KSPROPERTY_ITEM kFilterPinItems[] = {
    {12, GetPinName, 32, 0, nullptr, nullptr, 0, nullptr, nullptr, 0},
};
// The filter's table joins the custom set with its own items of the standard pin set.
inline const KSPROPERTY_SET kFilterSets[] = {KsPropertySet(&kSetA, kFilterItems),
                                             KsPropertySet(&KSPROPSETID_Pin, kFilterPinItems)};
inline const KSAUTOMATION_TABLE kFilterTable = KsAutomationTable(kFilterSets);

// Item 7 shares kSetA's identifier with the filter's items but is in the pin's table, so it is
// reached through a pin.
inline const KSPROPERTY_ITEM kPinItems[] = {
    {7, GetPinItem, sizeof(KSPROPERTY), 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
};
inline const KSPROPERTY_SET kPinSets[] = {KsPropertySet(&kSetA, kPinItems)};
inline const KSAUTOMATION_TABLE kPinTable = KsAutomationTable(kPinSets);

// The node item's input must be a KSP_NODE, which carries the node identifier; node 0 is the
// filter's only node.
inline const KSPROPERTY_ITEM kNodeItems[] = {
    {0, GetNodeItem, sizeof(KSP_NODE), 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
};
inline const KSPROPERTY_SET kNodeSets[] = {KsPropertySet(&kSetB, kNodeItems)};
inline const KSAUTOMATION_TABLE kNodeTable = KsAutomationTable(kNodeSets);

inline KSDATARANGE MakeRange() {
    KSDATARANGE range{};
    range.FormatSize = sizeof(KSDATARANGE);
    range.SampleSize = 1;
    range.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.SubFormat = FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}
inline const KSDATARANGE kRange = MakeRange();
// A range whose size is not a multiple of 8: the next one in a list starts after padding.
struct OddRange {
    KSDATARANGE Range;
    ULONG Extra;
};
// FormatSize counts Extra, so with the standard 64-byte KSDATARANGE it is 68, and the next range
// in a list starts after 4 bytes of padding, at offset 72.
inline OddRange MakeOddRange() {
    OddRange odd{MakeRange(), 0x0DDBA11u};
    odd.Range.FormatSize = sizeof(KSDATARANGE) + sizeof(ULONG);
    odd.Range.SubFormat = FourccSubtype(MAKEFOURCC('U', 'Y', 'V', 'Y'));
    return odd;
}
inline const OddRange kOddRange = MakeOddRange();
// The odd-sized range sits in the middle, so a list of these ranges has padding before its third
// entry.
inline const KSDATARANGE* const kRanges[] = {&kRange, &kOddRange.Range, &kRange};
// Medium in kSetB with identifier 5 and no flags.
inline const KSPIN_MEDIUM kBridgeMedium = {kSetB, 5, 0};

// Both pins share the dispatch, the automation table and the three ranges and allow two instances;
// they differ only in communication and medium.
inline KSPIN_DESCRIPTOR_EX MakePin(KSPIN_COMMUNICATION communication, const KSPIN_MEDIUM* medium) {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = &kPinDispatch;
    pin.AutomationTable = &kPinTable;
    pin.PinDescriptor.DataRangesCount = 3;
    pin.PinDescriptor.DataRanges = kRanges;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
    pin.PinDescriptor.Communication = communication;
    pin.PinDescriptor.MediumsCount = medium != nullptr ? 1 : 0;
    pin.PinDescriptor.Mediums = medium;
    pin.InstancesPossible = 2;
    return pin;
}
// Pin 0 is a capture pin, pin 1 a bridge pin that cannot be created.
inline const KSPIN_DESCRIPTOR_EX kPins[] = {MakePin(KSPIN_COMMUNICATION_SINK, nullptr),
                                            MakePin(KSPIN_COMMUNICATION_BRIDGE, &kBridgeMedium)};
// A volume node with its own automation table and no name.
inline const KSNODE_DESCRIPTOR kNodes[] = {{&kNodeTable, &KSNODETYPE_VOLUME, nullptr}};
inline const GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};

inline KSFILTER_DESCRIPTOR MakeFilter() {
    KSFILTER_DESCRIPTOR filter{};
    filter.AutomationTable = &kFilterTable;
    filter.Version = KSFILTER_DESCRIPTOR_VERSION;
    filter.ReferenceGuid = &kReference;
    filter.PinDescriptorsCount = 2;
    filter.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    filter.PinDescriptors = kPins;
    filter.CategoriesCount = 2;
    filter.Categories = kCategories;
    filter.NodeDescriptorsCount = 1;
    filter.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    filter.NodeDescriptors = kNodes;
    return filter;
}
inline const KSFILTER_DESCRIPTOR kFilter = MakeFilter();

// Creates the filter factory when the device starts, without keeping the factory pointer.
inline NTSTATUS DeviceStart(KSDEVICE* device, IRP*, CM_RESOURCE_LIST*, CM_RESOURCE_LIST*) {
    return KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilter, nullptr, nullptr, 0, nullptr,
                                 nullptr, nullptr);
}
inline KSDEVICE_DISPATCH MakeDeviceDispatch() {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Start = DeviceStart;
    return dispatch;
}
inline const KSDEVICE_DISPATCH kDeviceDispatch = MakeDeviceDispatch();
inline const KSDEVICE_DESCRIPTOR kDevice = {&kDeviceDispatch, 0, nullptr, 0, 0};

// The test minidriver loaded and one device started on it.
class StartedTestDevice {
  public:
    // The DRIVER_OBJECT is function-static, so every instance registers the same object. The host
    // is created over the address of m_physical and started at once.
    StartedTestDevice() {
        static DRIVER_OBJECT driver{};
        EXPECT_EQ(KsInitializeDriver(&driver, nullptr, &kDevice), STATUS_SUCCESS);
        m_physical.InstanceId = "USB\\VID_0B7C&PID_0001\\TEST";
        m_physical.StackSize = 1;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        m_host = kv::ks::DeviceHost::Create(&m_physical, &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(m_host->Start(), STATUS_SUCCESS);
    }
    // The host is destroyed before the driver registration is reset.
    ~StartedTestDevice() {
        m_host.reset();
        kv::ks::ResetDriverRegistration();
    }
    // m_host was created over the address of this object's m_physical, so the object is neither
    // copied nor assigned.
    StartedTestDevice(const StartedTestDevice&) = delete;
    StartedTestDevice& operator=(const StartedTestDevice&) = delete;
    kv::ks::DeviceHost& Host() { return *m_host; }

  private:
    DEVICE_OBJECT m_physical{};
    std::unique_ptr<kv::ks::DeviceHost> m_host;
};

}  // namespace property_test
