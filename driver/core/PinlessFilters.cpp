/*
 * Registers this device's crossbar as a filter without kernel-streaming pins, in one case together
 * with TV tuner and TV audio filters, and then creates a factory for each registered filter from
 * its descriptor. Each pin is given as a direction and a medium. Register pairs every connected
 * medium with the device's medium Id, so pins join only where both set and Id match.
 * CustomCrossbarEnableProperty picks the layout: 2 gives an eleven-pin crossbar alone; 0 on a
 * model that is not an SD decoder model gives a seven-pin crossbar wired to the tuner and TV audio
 * filters; every other case gives a five-pin crossbar.
 */
#include "driver/core/PinlessFilters.h"

#include <initializer_list>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverGuids.h"
#include "driver/core/FilterDescriptors.h"
#include "driver/core/ModelProfile.h"
#include "platform/ks/KsGuids.h"

namespace {

// A pin of a pinless filter: its direction and the wire it sits on (null: unconnected).
struct PINLESS_PIN {
    bool Output;
    bool Connected;
    DRIVER_MEDIUM Medium;
};

// An unconnected input: its medium is never used, because Register writes GUID_NULL for it.
constexpr PINLESS_PIN In() {
    return {false, false, DriverMediumCrossbarVideoOut};
}
constexpr PINLESS_PIN In(DRIVER_MEDIUM medium) {
    return {false, true, medium};
}
constexpr PINLESS_PIN Out(DRIVER_MEDIUM medium) {
    return {true, true, medium};
}

// Register writes one entry per pin into arrays of this size, so every pin list must stay within
// it; the largest list, the crossbar of setting 2, has exactly 11.
constexpr ULONG kMaxPinlessPins = 11;

void Register(const CDevice* pDevice, const GUID& category, std::initializer_list<PINLESS_PIN> pins) {
    BOOL directions[kMaxPinlessPins] = {};
    KSPIN_MEDIUM mediums[kMaxPinlessPins] = {};
    ULONG count = 0;
    for (const PINLESS_PIN& pin : pins) {
        directions[count] = pin.Output ? TRUE : FALSE;
        mediums[count] = {pin.Connected ? DriverMediumSet(pin.Medium) : GUID_NULL, pDevice->m_nMediumId, 0};
        ++count;
    }
    KsRegisterFilterWithNoKSPins(pDevice->m_pKsDevice->PhysicalDeviceObject, &category, count, directions,
                                 mediums, nullptr);
}

NTSTATUS CreateFactory(const CDevice* pDevice, const KSFILTER_DESCRIPTOR* descriptor) {
    return KsCreateFilterFactory(pDevice->m_pKsDevice->FunctionalDeviceObject, descriptor, nullptr, nullptr,
                                 0, nullptr, nullptr, nullptr);
}

}  // namespace

NTSTATUS CreatePinlessFilters(CDevice* pDevice, NTSTATUS status) {
    const ULONG crossbarEnable = pDevice->CustomCrossbarEnableProperty;
    if (crossbarEnable == 2) {
        Register(pDevice, KSCATEGORY_CROSSBAR,
                 {In(), In(), In(), In(), In(), In(), In(), In(), In(), Out(DriverMediumCrossbarVideoOut),
                  Out(DriverMediumCrossbarAudioOut)});
        return CreateFactory(pDevice, &g_CrossbarFilterDescriptor);
    }
    // Example: setting 0 on an SD decoder model skips this branch and gets the three-input
    // crossbar with no tuner or TV audio filter.
    if (crossbarEnable == 0 && !IsSdDecoderModel(IdentityOf(pDevice).Model())) {
        // The tuner's video output feeds the third crossbar input. The tuner's audio goes through
        // the TV audio filter and into the fifth input.
        Register(pDevice, KSCATEGORY_CROSSBAR,
                 {In(), In(), In(DriverMediumTunerVideoOut), In(), In(DriverMediumTvAudioOut),
                  Out(DriverMediumCrossbarVideoOut), Out(DriverMediumCrossbarAudioOut)});
        Register(pDevice, KSCATEGORY_TVTUNER,
                 {Out(DriverMediumTunerVideoOut), Out(DriverMediumTunerAudioOut)});
        Register(pDevice, KSCATEGORY_TVAUDIO, {In(DriverMediumTunerAudioOut), Out(DriverMediumTvAudioOut)});
        // Factories are created in this order, and the first failure returns at once, so the
        // factories after it are not created.
        for (const KSFILTER_DESCRIPTOR* descriptor :
             {&g_CrossbarFilterDescriptor, &g_TunerFilterDescriptor, &g_TvAudioFilterDescriptor}) {
            status = CreateFactory(pDevice, descriptor);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return status;
    }
    Register(pDevice, KSCATEGORY_CROSSBAR,
             {In(), In(), In(), Out(DriverMediumCrossbarVideoOut), Out(DriverMediumCrossbarAudioOut)});
    return CreateFactory(pDevice, &g_CrossbarFilterDescriptor);
}
