/*
 * Creates and frees the context that each filter keeps in KSFILTER::Context, and publishes the two
 * dispatch tables that send the class driver's create and close calls here. A capture filter first
 * gets its medium edits, then a zeroed context holding the channel and virtual kind from
 * ClassifyFilter, then its range edits. A pinless filter gets only its device and filter links.
 * Close saves the device settings, and for capture filters only while CustomCompanyOemPProperty is
 * zero, then frees the context that Create stored.
 */
#include "driver/core/CaptureFilter.h"

#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/FilterClassification.h"
#include "driver/core/SettingsStore.h"
#include "driver/streaming/FilterEdits.h"
#include "platform/kernel/Pool.h"

namespace {

// Returns the CDevice held in the KSDEVICE's Context, or null when the filter has no device; every
// create and close checks this first.
CDevice* DeviceOfFilter(const KSFILTER* pFilter) {
    KSDEVICE* pKsDevice = KsGetDevice(pFilter);
    return pKsDevice == nullptr ? nullptr : static_cast<CDevice*>(pKsDevice->Context);
}

}  // namespace

NTSTATUS CaptureFilterCreate(KSFILTER* pFilter, IRP*) {
    CDevice* pDevice = DeviceOfFilter(pFilter);
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Needs only the device, so it runs before the allocation and stays applied even if that
    // allocation fails.
    ApplyMediumEdits(pFilter, pDevice);
    auto* pContext = static_cast<CAPTURE_FILTER_CONTEXT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CAPTURE_FILTER_CONTEXT), DEVICE_POOL_TAG));
    if (pContext == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroing leaves m_nIndex at 0 and m_nVirtualKind at FILTER_VIRTUAL_NONE until classification
    // overwrites the kind.
    std::memset(pContext, 0, sizeof(*pContext));
    pContext->m_pKsDevice = KsGetDevice(pFilter);
    pContext->m_pKsFilter = pFilter;
    pFilter->Context = pContext;

    // A descriptor without a reference GUID is classified as GUID_NULL.
    const GUID* reference = pFilter->Descriptor->ReferenceGuid;
    const FILTER_CLASS filterClass = ClassifyFilter(pDevice, reference != nullptr ? *reference : GUID_NULL);
    pContext->m_nChannel = filterClass.Channel;
    pContext->m_nVirtualKind = filterClass.VirtualKind;
    // Runs last because the range edits depend on the classification result.
    ApplyRangeEdits(pFilter, pDevice, filterClass);
    return STATUS_SUCCESS;
}

NTSTATUS CaptureFilterClose(KSFILTER* pFilter, IRP*) {
    CDevice* pDevice = DeviceOfFilter(pFilter);
    // The pinless close saves unconditionally; both free the context even when the device is gone.
    if (pDevice != nullptr && pDevice->CustomCompanyOemPProperty == 0) {
        SaveSettings(pDevice);
    }
    ExFreePoolWithTag(pFilter->Context, DEVICE_POOL_TAG);
    pFilter->Context = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS PinlessFilterCreate(KSFILTER* pFilter, IRP*) {
    if (DeviceOfFilter(pFilter) == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto* pContext = static_cast<PINLESS_FILTER_CONTEXT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PINLESS_FILTER_CONTEXT), DEVICE_POOL_TAG));
    if (pContext == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // PINLESS_FILTER_CONTEXT has only these two members, so setting both leaves nothing
    // uninitialized without a memset.
    pContext->m_pKsDevice = KsGetDevice(pFilter);
    pContext->m_pKsFilter = pFilter;
    pFilter->Context = pContext;
    return STATUS_SUCCESS;
}

NTSTATUS PinlessFilterClose(KSFILTER* pFilter, IRP*) {
    if (CDevice* pDevice = DeviceOfFilter(pFilter)) {
        SaveSettings(pDevice);
    }
    ExFreePoolWithTag(pFilter->Context, DEVICE_POOL_TAG);
    pFilter->Context = nullptr;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCaptureFilterCreate(KSFILTER* pFilter, IRP* pIrp) {
    return CaptureFilterCreate(pFilter, pIrp);
}
NTSTATUS DispatchCaptureFilterClose(KSFILTER* pFilter, IRP* pIrp) {
    return CaptureFilterClose(pFilter, pIrp);
}
NTSTATUS DispatchPinlessFilterCreate(KSFILTER* pFilter, IRP* pIrp) {
    return PinlessFilterCreate(pFilter, pIrp);
}
NTSTATUS DispatchPinlessFilterClose(KSFILTER* pFilter, IRP* pIrp) {
    return PinlessFilterClose(pFilter, pIrp);
}

}  // namespace

// Process and Reset are null, so these filters have no filter-centric processing or reset
// callback.
const KSFILTER_DISPATCH g_CaptureFilterDispatch = {
    .Create = DispatchCaptureFilterCreate,
    .Close = DispatchCaptureFilterClose,
    .Process = nullptr,
    .Reset = nullptr,
};

const KSFILTER_DISPATCH g_PinlessFilterDispatch = {
    .Create = DispatchPinlessFilterCreate,
    .Close = DispatchPinlessFilterClose,
    .Process = nullptr,
    .Reset = nullptr,
};
