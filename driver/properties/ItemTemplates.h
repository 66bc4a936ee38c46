// The building blocks of the custom property tables: a bridge from the class driver's handler
// signature to a handler on the device, the handlers shared by many items (a device word stored
// and returned, a per-channel entry with its value flags, a constant, nothing), and the row maker.
#pragma once

#include "driver/core/Device.h"
#include "driver/properties/PropertyRequest.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/ks/KsProperty.h"

// A handler on the request's device.
using DEVICE_HANDLER = NTSTATUS (*)(CDevice* pDevice, IRP* pIrp, PVOID pData);

// The class driver's entry into a device handler. A filter without a device never reaches the
// tables through the class driver; such a request is refused rather than answered.
template <DEVICE_HANDLER Handler>
NTSTATUS On(IRP* pIrp, KSIDENTIFIER*, PVOID pData) {
    CDevice* pDevice = DeviceOfRequest(pIrp);
    if (pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return Handler(pDevice, pIrp, pData);
}

// Items that succeed and change or write nothing.
inline NTSTATUS Succeed(IRP*, KSIDENTIFIER*, PVOID) {
    return STATUS_SUCCESS;
}

template <ULONG Value>
NTSTATUS GetConstant(IRP*, KSIDENTIFIER*, PVOID pData) {
    WriteWord(pData, Value);
    return STATUS_SUCCESS;
}

// A device-wide word stored and returned unchanged.
using DEVICE_WORD = ULONG CDeviceSettings::*;

template <DEVICE_WORD Field>
NTSTATUS GetDeviceWordOn(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, LoadShared(pDevice->*Field));
    return STATUS_SUCCESS;
}
template <DEVICE_WORD Field>
NTSTATUS SetDeviceWordOn(CDevice* pDevice, IRP*, PVOID pData) {
    StoreShared(pDevice->*Field, ReadWord(pData));
    return STATUS_SUCCESS;
}
template <DEVICE_WORD Field>
inline constexpr PFNKSHANDLER GetWord = On<GetDeviceWordOn<Field>>;
template <DEVICE_WORD Field>
inline constexpr PFNKSHANDLER SetWord = On<SetDeviceWordOn<Field>>;

// How a per-channel item finds its entry.
using CHANNEL_INDEX = ULONG (*)(CDevice* pDevice, IRP* pIrp);
inline ULONG BySubChannel(CDevice* pDevice, IRP*) {
    return SubChannel(pDevice);
}
inline ULONG ByFilterChannel(CDevice*, IRP* pIrp) {
    return FilterChannel(pIrp);
}
inline ULONG ByFilterFirstWord(CDevice*, IRP* pIrp) {
    return FilterFirstWord(pIrp);
}
inline ULONG ByFilterChannel32(CDevice*, IRP* pIrp) {
    return FilterChannel32(pIrp);
}
template <ULONG Index>
ULONG ByFixedIndex(CDevice*, IRP*) {
    return Index;
}

// The entry of `table` (a 16- or 32-entry settings array) the item addresses; null outside it.
template <auto Table, CHANNEL_INDEX Index>
ULONG* ChannelEntry(CDevice* pDevice, IRP* pIrp) {
    return TableEntry(pDevice->*Table, Index(pDevice, pIrp));
}

// A get returns the entry with `Mask` applied (0 for an entry outside the table); a set stores the
// value with `Flag` ORed in (nothing for an entry outside the table).
template <auto Table, CHANNEL_INDEX Index, ULONG Mask>
NTSTATUS GetEntryOn(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG* pEntry = ChannelEntry<Table, Index>(pDevice, pIrp);
    WriteWord(pData, pEntry == nullptr ? 0 : LoadShared(*pEntry) & Mask);
    return STATUS_SUCCESS;
}
template <auto Table, CHANNEL_INDEX Index, ULONG Flag>
NTSTATUS SetEntryOn(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    if (ULONG* pEntry = ChannelEntry<Table, Index>(pDevice, pIrp)) {
        StoreShared(*pEntry, ReadWord(pData) | Flag);
    }
    return STATUS_SUCCESS;
}
template <auto Table, CHANNEL_INDEX Index = BySubChannel, ULONG Mask = MASK_NONE>
inline constexpr PFNKSHANDLER GetEntry = On<GetEntryOn<Table, Index, Mask>>;
template <auto Table, CHANNEL_INDEX Index = BySubChannel, ULONG Flag = 0>
inline constexpr PFNKSHANDLER SetEntry = On<SetEntryOn<Table, Index, Flag>>;

// One row of an item table: the request is the plain 24-byte descriptor.
constexpr KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG minData = sizeof(ULONG)) {
    return KSPROPERTY_ITEM{id, get, sizeof(KSPROPERTY), minData, set, nullptr, 0, nullptr, nullptr, 0};
}

// The item tables of each range, in ascending identifier order; the set's table joins them.
struct ITEM_RANGE {
    const KSPROPERTY_ITEM* Items;
    ULONG Count;
};
template <ULONG N>
constexpr ITEM_RANGE Range(const KSPROPERTY_ITEM (&items)[N]) {
    return ITEM_RANGE{items, N};
}
