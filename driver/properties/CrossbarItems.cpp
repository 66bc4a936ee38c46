// Crossbar: the model's pin table (three configurations), which inputs each output can take, and
// the route stored in the crossbar settings and programmed with SelectVideoInput.
#include <cstring>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverGuids.h"
#include "driver/hardware/VideoControl.h"
#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardPinlessSets.h"
#include "platform/ks/KsStandardPinlessSets.h"

namespace {

// Marks a pin with the null medium; MediumOf then leaves the medium set zeroed.
constexpr ULONG kNoMedium = 0xFF;
// Related-pin value for inputs paired with no other pin.
constexpr ULONG kNoRelatedPin = 0xFFFFFFFF;

// RelatedPin is the index of the paired pin on the same side; for example, in kInputsB the
// composite input points at the line audio input at 3.
struct CROSSBAR_PIN {
    ULONG PinType;
    ULONG RelatedPin;
    ULONG Medium;  // DRIVER_MEDIUM, or kNoMedium for the null medium
};

struct CROSSBAR_CONFIG {
    const CROSSBAR_PIN* Inputs;
    ULONG InputCount;
    const CROSSBAR_PIN* Outputs;
    ULONG OutputCount;
    ULONG AudioInputsFrom;  // the first input that routes to the audio output
};

constexpr CROSSBAR_PIN kInputsA[] = {
    {PhysConn_Video_ParallelDigital, 7, kNoMedium},
    {PhysConn_Video_ParallelDigital, 7, kNoMedium},
    {PhysConn_Video_YRYBY, 7, kNoMedium},
    {PhysConn_Video_RGB, 7, kNoMedium},
    {PhysConn_Video_SerialDigital, 7, kNoMedium},
    {PhysConn_Video_Composite, 7, kNoMedium},
    {PhysConn_Video_SVideo, 7, kNoMedium},
    {PhysConn_Audio_Line, kNoRelatedPin, kNoMedium},
    {PhysConn_Audio_Line, kNoRelatedPin, kNoMedium},
};
constexpr CROSSBAR_PIN kInputsB[] = {
    {PhysConn_Video_Composite, 3, kNoMedium},
    {PhysConn_Video_SVideo, 3, kNoMedium},
    {PhysConn_Video_Tuner, 4, DriverMediumTunerVideoOut},
    {PhysConn_Audio_Line, 0, kNoMedium},
    {PhysConn_Audio_Tuner, 2, DriverMediumTvAudioOut},
};
constexpr CROSSBAR_PIN kInputsC[] = {
    {PhysConn_Video_Composite, 2, kNoMedium},
    {PhysConn_Video_SVideo, 2, kNoMedium},
    {PhysConn_Audio_Line, 0, kNoMedium},
};
constexpr CROSSBAR_PIN kOutputs[] = {
    {PhysConn_Video_VideoDecoder, 1, DriverMediumCrossbarVideoOut},
    {PhysConn_Audio_AudioDecoder, 0, DriverMediumCrossbarAudioOut},
};

// Counts match the arrays: A has seven video inputs before its audio lines at 7 and 8, B has three
// video inputs before 3 and 4, and C has two before 2.
constexpr CROSSBAR_CONFIG kConfigA = {kInputsA, 9, kOutputs, 2, 7};
constexpr CROSSBAR_CONFIG kConfigB = {kInputsB, 5, kOutputs, 2, 3};
constexpr CROSSBAR_CONFIG kConfigC = {kInputsC, 3, kOutputs, 2, 2};

// The models whose crossbar has no tuner inputs unless the setting asks for the wide table.
bool HasCompositeOnlyCrossbar(ULONG model) {
    // True for models 0x7E316520 through 0x7E316526 inclusive and for the five listed models.
    constexpr ULONG kModels[] = {0x7E360411, 0x7E350195, 0x7E3501D4, 0x7E340532, 0x7E385209};
    if (model >= 0x7E316520 && model <= 0x7E316526) {
        return true;
    }
    for (ULONG listed : kModels) {
        if (listed == model) {
            return true;
        }
    }
    return false;
}

// Read on every request, so changing CustomCrossbarEnableProperty changes the reported layout at
// once: 2 selects the nine-input table, 0 selects the tuner table unless the model is
// composite-only, and 1, any other value, or 0 on a composite-only model gives the three-input
// table.
const CROSSBAR_CONFIG& ConfigOf(const CDevice* pDevice) {
    const ULONG enable = LoadShared(pDevice->CustomCrossbarEnableProperty);
    if (enable == 2) {
        return kConfigA;
    }
    if (enable == 0 && !HasCompositeOnlyCrossbar(IdentityOf(pDevice).Model())) {
        return kConfigB;
    }
    return kConfigC;
}

KSPIN_MEDIUM MediumOf(const CDevice* pDevice, ULONG medium) {
    KSPIN_MEDIUM result{};
    if (medium != kNoMedium) {
        result.Set = DriverMediumSet(static_cast<DRIVER_MEDIUM>(medium));
    }
    // Every pin reports the device's m_nMediumId as its medium Id, whatever its set.
    result.Id = pDevice->m_nMediumId;
    result.Flags = 0;
    return result;
}

template <typename T>
T ReadValue(const void* pData) {
    T value{};
    std::memcpy(&value, pData, sizeof(value));
    return value;
}
template <typename T>
NTSTATUS Reply(IRP* pIrp, PVOID pData, const T& value) {
    std::memcpy(pData, &value, sizeof(value));
    SetReturned(pIrp, sizeof(value));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetCaps(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_CROSSBAR_CAPS_S>(pData);
    const CROSSBAR_CONFIG& config = ConfigOf(pDevice);
    caps.NumberOfInputs = config.InputCount;
    caps.NumberOfOutputs = config.OutputCount;
    return Reply(pIrp, pData, caps);
}

NTSTATUS OnGetPinInfo(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto info = ReadValue<KSPROPERTY_CROSSBAR_PININFO_S>(pData);
    const CROSSBAR_CONFIG& config = ConfigOf(pDevice);
    // A direction other than in or out selects the output table but fails the check below, so that
    // reply also goes back unchanged.
    const bool input = info.Direction == KSPIN_DATAFLOW_IN;
    const CROSSBAR_PIN* pins = input ? config.Inputs : config.Outputs;
    const ULONG count = input ? config.InputCount : config.OutputCount;
    // A pin outside the table leaves the reply as the request came.
    if ((input || info.Direction == KSPIN_DATAFLOW_OUT) && info.Index < count) {
        const CROSSBAR_PIN& pin = pins[info.Index];
        info.PinType = pin.PinType;
        info.RelatedPinIndex = pin.RelatedPin;
        info.Medium = MediumOf(pDevice, pin.Medium);
    }
    return Reply(pIrp, pData, info);
}

// Output 0 takes the video inputs and output 1 the audio inputs; in table B, input 2 can reach
// output 0 but not 1, input 4 can reach output 1 but not 0, and any other output index gives
// false.
bool CanRoute(const CROSSBAR_CONFIG& config, ULONG input, ULONG output) {
    if (output == 0) {
        return input < config.AudioInputsFrom;
    }
    if (output == 1) {
        return input >= config.AudioInputsFrom && input < config.InputCount;
    }
    return false;
}

NTSTATUS OnGetCanRoute(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto route = ReadValue<KSPROPERTY_CROSSBAR_ROUTE_S>(pData);
    route.CanRoute = CanRoute(ConfigOf(pDevice), route.IndexInputPin, route.IndexOutputPin) ? 1 : 0;
    return Reply(pIrp, pData, route);
}

NTSTATUS OnGetRoute(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto route = ReadValue<KSPROPERTY_CROSSBAR_ROUTE_S>(pData);
    // Returns the stored pair for outputs 0 and 1, whose output words OnSetRoute sets to 0 and 1
    // to match; any other output reports CanRoute 0 with the indices as sent.
    if (route.IndexOutputPin == 0) {
        route.IndexOutputPin = LoadShared(pDevice->AnalogCrossbarVideoOutputProperty);
        route.IndexInputPin = LoadShared(pDevice->AnalogCrossbarVideoInputProperty);
        route.CanRoute = 1;
    } else if (route.IndexOutputPin == 1) {
        route.IndexOutputPin = LoadShared(pDevice->AnalogCrossbarAudioOutputProperty);
        route.IndexInputPin = LoadShared(pDevice->AnalogCrossbarAudioInputProperty);
        route.CanRoute = 1;
    } else {
        route.CanRoute = 0;
    }
    return Reply(pIrp, pData, route);
}

NTSTATUS OnSetRoute(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto route = ReadValue<KSPROPERTY_CROSSBAR_ROUTE_S>(pData);
    if (route.IndexOutputPin == 0) {
        StoreShared(pDevice->AnalogCrossbarVideoOutputProperty, ULONG{0});
        StoreShared(pDevice->AnalogCrossbarVideoInputProperty, route.IndexInputPin);
        route.CanRoute = 1;
    } else if (route.IndexOutputPin == 1) {
        // The audio inputs count from the first line input: 7 is line 0, anything above is line 1.
        const ULONG input = route.IndexInputPin == 7 ? 0 : route.IndexInputPin > 7 ? 1 : route.IndexInputPin;
        // For example, 7 gives 0, 8 gives 1, and 3, the line input of table B, is stored as 3.
        StoreShared(pDevice->AnalogCrossbarAudioOutputProperty, ULONG{1});
        StoreShared(pDevice->AnalogCrossbarAudioInputProperty, input);
        route.CanRoute = 1;
    } else {
        route.CanRoute = 0;
    }
    std::memcpy(pData, &route, sizeof(route));
    SetReturned(pIrp, sizeof(route));
    // The settings are stored and the buffer filled before the hardware is programmed, so
    // SelectVideoInput works from the new route; its status becomes the request's result, and it
    // runs even when the output index matched neither pin.
    return SelectVideoInput(pDevice);
}

// Same shape as the compression rows: the property and data minimums are both sizeof(T).
template <typename T>
constexpr KSPROPERTY_ITEM Row(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set) {
    return KSPROPERTY_ITEM{id, get, sizeof(T), sizeof(T), set, nullptr, 0, nullptr, nullptr, 0};
}

// Only ROUTE has a setter; caps, pin info and can-route are read-only.
constexpr KSPROPERTY_ITEM kCrossbarItems[] = {
    Row<KSPROPERTY_CROSSBAR_CAPS_S>(KSPROPERTY_CROSSBAR_CAPS, On<OnGetCaps>, nullptr),
    Row<KSPROPERTY_CROSSBAR_PININFO_S>(KSPROPERTY_CROSSBAR_PININFO, On<OnGetPinInfo>, nullptr),
    Row<KSPROPERTY_CROSSBAR_ROUTE_S>(KSPROPERTY_CROSSBAR_CAN_ROUTE, On<OnGetCanRoute>, nullptr),
    Row<KSPROPERTY_CROSSBAR_ROUTE_S>(KSPROPERTY_CROSSBAR_ROUTE, On<OnGetRoute>, On<OnSetRoute>),
};

}  // namespace

// Wrapped into its own automation table by InstallCustomPropertyTables.
const KSPROPERTY_SET g_CrossbarSet = KsPropertySet(&PROPSETID_VIDCAP_CROSSBAR, kCrossbarItems);
