/*
 * Registers the crossbar, TV tuner and TV audio filters as filters without kernel-streaming pins,
 * describing each pin only by direction and medium, then creates one factory per registered
 * filter. CustomCrossbarEnableProperty and the model's SdDecoderBoard trait choose which set is
 * registered. Each open pinless filter gets a pool-allocated CPinlessFilter on its Context through
 * the dispatch table at the end.
 */
#include "driver/streaming/PinlessFilters.h"

#include <initializer_list>
#include <new>

#include "driver/core/DriverGuids.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SettingsStore.h"
#include "driver/streaming/FilterDescriptors.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"

namespace {

// A pin of a pinless filter: its direction and the wire it sits on (null: unconnected).
struct PINLESS_PIN {
    bool Output;
    bool Connected;
    DRIVER_MEDIUM Medium;
};

// The medium of an unconnected pin is never used: Register writes GUID_NULL for it.
constexpr PINLESS_PIN In() {
    return {false, false, DriverMediumCrossbarVideoOut};
}
constexpr PINLESS_PIN In(DRIVER_MEDIUM medium) {
    return {false, true, medium};
}
constexpr PINLESS_PIN Out(DRIVER_MEDIUM medium) {
    return {true, true, medium};
}

// The nine-input crossbar, with its two outputs, fills all eleven slots.
constexpr ULONG kMaxPinlessPins = 11;

void Register(const CDevice* pDevice, const GUID& category, std::initializer_list<PINLESS_PIN> pins) {
    BOOL directions[kMaxPinlessPins] = {};
    KSPIN_MEDIUM mediums[kMaxPinlessPins] = {};
    ULONG count = 0;
    for (const PINLESS_PIN& pin : pins) {
        directions[count] = pin.Output ? TRUE : FALSE;
        // Each medium pairs the shared medium set GUID, or GUID_NULL for an unconnected pin, with
        // this device's medium Id, so matching mediums join pins of the same device.
        mediums[count] = {pin.Connected ? DriverMediumSet(pin.Medium) : GUID_NULL, pDevice->m_nMediumId, 0};
        ++count;
    }
    KsRegisterFilterWithNoKSPins(pDevice->m_pKsDevice->PhysicalDeviceObject, &category, count, directions,
                                 mediums, nullptr);
}

// No reference string, security descriptor, create-item flags, power callbacks or returned factory
// pointer are passed.
NTSTATUS CreateFactory(const CDevice* pDevice, const KSFILTER_DESCRIPTOR* descriptor) {
    return KsCreateFilterFactory(pDevice->m_pKsDevice->FunctionalDeviceObject, descriptor, nullptr, nullptr,
                                 0, nullptr, nullptr, nullptr);
}

}  // namespace

NTSTATUS CreatePinlessFilters(CDevice* pDevice, NTSTATUS status) {
    const ULONG crossbarEnable = pDevice->CustomCrossbarEnableProperty;
    // A value of 2 registers one crossbar with nine unconnected inputs and no tuner or TV audio
    // filter.
    if (crossbarEnable == 2) {
        Register(pDevice, KSCATEGORY_CROSSBAR,
                 {In(), In(), In(), In(), In(), In(), In(), In(), In(), Out(DriverMediumCrossbarVideoOut),
                  Out(DriverMediumCrossbarAudioOut)});
        return CreateFactory(pDevice, &g_CrossbarFilterDescriptor);
    }
    // A value of 0 on a board without the SD decoder trait registers the full TV chain. Tuner
    // video out feeds the third crossbar input, tuner audio out feeds the TV audio filter, and TV
    // audio out feeds the fifth crossbar input.
    if (crossbarEnable == 0 && !ModelTraitsOf(pDevice).SdDecoderBoard) {
        Register(pDevice, KSCATEGORY_CROSSBAR,
                 {In(), In(), In(DriverMediumTunerVideoOut), In(), In(DriverMediumTvAudioOut),
                  Out(DriverMediumCrossbarVideoOut), Out(DriverMediumCrossbarAudioOut)});
        Register(pDevice, KSCATEGORY_TVTUNER,
                 {Out(DriverMediumTunerVideoOut), Out(DriverMediumTunerAudioOut)});
        Register(pDevice, KSCATEGORY_TVAUDIO, {In(DriverMediumTunerAudioOut), Out(DriverMediumTvAudioOut)});
        // Factories are created in registration order; a failure returns at once and leaves the
        // earlier factories in place.
        for (const KSFILTER_DESCRIPTOR* descriptor :
             {&g_CrossbarFilterDescriptor, &g_TunerFilterDescriptor, &g_TvAudioFilterDescriptor}) {
            status = CreateFactory(pDevice, descriptor);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return status;
    }
    // Any other value, and 0 on an SD decoder board, gets a three-input crossbar only.
    Register(pDevice, KSCATEGORY_CROSSBAR,
             {In(), In(), In(), Out(DriverMediumCrossbarVideoOut), Out(DriverMediumCrossbarAudioOut)});
    return CreateFactory(pDevice, &g_CrossbarFilterDescriptor);
}

NTSTATUS CPinlessFilter::Create(KSFILTER* pFilter, IRP*) {
    KSDEVICE* pKsDevice = KsGetDevice(pFilter);
    if (pKsDevice == nullptr || pKsDevice->Context == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CPinlessFilter), DEVICE_POOL_TAG);
    if (memory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Constructed in place in the pool block, so Close runs the destructor by hand before freeing
    // the block.
    auto* pThis = new (memory) CPinlessFilter;
    pThis->m_pKsDevice = pKsDevice;
    pThis->m_pKsFilter = pFilter;
    pFilter->Context = pThis;
    return STATUS_SUCCESS;
}

NTSTATUS CPinlessFilter::Close(IRP*) {
    // Settings are saved on every close of any pinless filter, as long as the device context still
    // exists.
    if (m_pKsDevice != nullptr && m_pKsDevice->Context != nullptr) {
        SaveSettings(static_cast<CDevice*>(m_pKsDevice->Context));
    }
    // Read before the object is freed, because m_pKsFilter can't be read afterwards.
    KSFILTER* pFilter = m_pKsFilter;
    this->~CPinlessFilter();
    ExFreePoolWithTag(this, DEVICE_POOL_TAG);
    pFilter->Context = nullptr;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSFILTER* pFilter, IRP* pIrp) {
    return CPinlessFilter::Create(pFilter, pIrp);
}
NTSTATUS DispatchClose(KSFILTER* pFilter, IRP* pIrp) {
    return static_cast<CPinlessFilter*>(pFilter->Context)->Close(pIrp);
}

}  // namespace

// No Process or Reset callback, so these filters do no data processing.
const KSFILTER_DISPATCH g_PinlessFilterDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = nullptr,
    .Reset = nullptr,
};
