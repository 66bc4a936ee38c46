/*
 * Creates and destroys the capture filter object that each KSFILTER's Context holds. Create first
 * edits the filter's mediums for the device, then allocates the object, classifies the filter by
 * its descriptor's reference GUID to learn its channel and virtual kind, and edits the ranges with
 * that class. Close saves the device's settings unless CustomCompanyOemPProperty is set, destroys
 * the object and clears the Context. Both reach the device through the KSDEVICE's Context.
 */
#include "driver/streaming/CaptureFilter.h"

#include <new>

#include "driver/core/Device.h"
#include "driver/core/SettingsStore.h"
#include "driver/streaming/FilterClassification.h"
#include "driver/streaming/FilterEdits.h"
#include "platform/kernel/Pool.h"

namespace {

CDevice* DeviceOf(KSDEVICE* pKsDevice) {
    return pKsDevice == nullptr ? nullptr : static_cast<CDevice*>(pKsDevice->Context);
}

}  // namespace

NTSTATUS CCaptureFilter::Create(KSFILTER* pFilter, IRP*) {
    KSDEVICE* pKsDevice = KsGetDevice(pFilter);
    CDevice* pDevice = DeviceOf(pKsDevice);
    // A device without a Context fails the create before any descriptor edit.
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The medium edits come before the allocation, so they stay applied even when the allocation
    // fails.
    ApplyMediumEdits(pFilter, pDevice);
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CCaptureFilter), DEVICE_POOL_TAG);
    if (memory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* pThis = new (memory) CCaptureFilter;
    pThis->m_pKsDevice = pKsDevice;
    pThis->m_pKsFilter = pFilter;
    pFilter->Context = pThis;

    const GUID* reference = pFilter->Descriptor->ReferenceGuid;
    // A descriptor without a reference GUID is classified as GUID_NULL.
    const FILTER_CLASS filterClass = ClassifyFilter(pDevice, reference != nullptr ? *reference : GUID_NULL);
    pThis->m_nChannel = filterClass.Channel;
    pThis->m_nVirtualKind = filterClass.VirtualKind;
    // The range edits depend on the class, so they follow the classification.
    ApplyRangeEdits(pFilter, pDevice, filterClass);
    return STATUS_SUCCESS;
}

NTSTATUS CCaptureFilter::Close(IRP*) {
    CDevice* pDevice = Device();
    if (pDevice != nullptr && pDevice->CustomCompanyOemPProperty == 0) {
        SaveSettings(pDevice);
    }
    // The filter pointer is saved before the object is destroyed and freed, so the Context can
    // still be cleared afterwards.
    KSFILTER* pFilter = m_pKsFilter;
    this->~CCaptureFilter();
    ExFreePoolWithTag(this, DEVICE_POOL_TAG);
    pFilter->Context = nullptr;
    return STATUS_SUCCESS;
}

CDevice* CCaptureFilter::Device() const {
    return DeviceOf(m_pKsDevice);
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSFILTER* pFilter, IRP* pIrp) {
    return CCaptureFilter::Create(pFilter, pIrp);
}
NTSTATUS DispatchClose(KSFILTER* pFilter, IRP* pIrp) {
    // Casts Context back to the object Create stored, so it relies on Create having succeeded.
    return static_cast<CCaptureFilter*>(pFilter->Context)->Close(pIrp);
}

}  // namespace

const KSFILTER_DISPATCH g_CaptureFilterDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = nullptr,
    .Reset = nullptr,
};
