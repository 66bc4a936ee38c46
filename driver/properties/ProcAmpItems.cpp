// ProcAmp: the picture controls of the selected sub-channel. A changed value reaches the decoder at
// once through ApplyPictureControls; an unchanged one writes nothing.
#include <cstring>

#include "driver/hardware/VideoControl.h"
#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardVideoSets.h"
#include "platform/ks/KsStandardSets.h"

namespace {

using S = CDeviceSettings;
using PROCAMP_TABLE = ULONG (S::*)[SETTING_CHANNELS];

// Ids 0-9 in order; only 0-4 are declared in the item table.
constexpr PROCAMP_TABLE kTables[] = {
    &S::AnalogVideoProcAmpBrightnessProperty,
    &S::AnalogVideoProcAmpContrastProperty,
    &S::AnalogVideoProcAmpHueProperty,
    &S::AnalogVideoProcAmpSaturationProperty,
    &S::AnalogVideoProcAmpSharpnessProperty,
    &S::AnalogVideoProcAmpGammaProperty,
    &S::AnalogVideoProcAmpColorEnableProperty,
    &S::AnalogVideoProcAmpWhiteBalanceProperty,
    &S::AnalogVideoProcAmpBacklightCompensationProperty,
    &S::AnalogVideoProcAmpGainProperty,
};

// The value bits of an entry: bit 31 and the pending-change bit 27 are flags.
constexpr ULONG kValueMask = 0x77FFFFFF;

// Answers null both for an id past kTables and, through TableEntry, for a sub-channel outside the
// tables.
ULONG* ProcAmpEntry(CDevice* pDevice, ULONG id) {
    if (id >= std::size(kTables)) {
        return nullptr;
    }
    return TableEntry(pDevice->*kTables[id], SubChannel(pDevice));
}

NTSTATUS OnGetProcAmp(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    CDevice* pDevice = DeviceOfRequest(pIrp);
    if (pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Checked here as well as in ProcAmpEntry so that an unknown id fails with
    // STATUS_NOT_SUPPORTED, while a sub-channel outside the tables reads as 0.
    if (pRequest->Id >= std::size(kTables)) {
        return STATUS_NOT_SUPPORTED;
    }
    const ULONG* pEntry = ProcAmpEntry(pDevice, pRequest->Id);
    KSPROPERTY_VIDEOPROCAMP_S reply{};
    // The caller's structure is copied first so its property header goes back unchanged; only
    // Value, Flags and Capabilities are replaced.
    std::memcpy(&reply, pData, sizeof(reply));
    // The mask strips the flag bits: an entry of 0x88000080 reads as 128.
    reply.Value = static_cast<LONG>(pEntry == nullptr ? 0 : LoadShared(*pEntry) & kValueMask);
    reply.Flags = 0;
    reply.Capabilities = 0;
    std::memcpy(pData, &reply, sizeof(reply));
    SetReturned(pIrp, sizeof(reply));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetProcAmp(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    CDevice* pDevice = DeviceOfRequest(pIrp);
    if (pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (pRequest->Id >= std::size(kTables)) {
        return STATUS_NOT_SUPPORTED;
    }
    ULONG* pEntry = ProcAmpEntry(pDevice, pRequest->Id);
    if (pEntry == nullptr) {
        return STATUS_SUCCESS;  // a sub-channel outside the tables addresses no entry
    }
    KSPROPERTY_VIDEOPROCAMP_S value{};
    std::memcpy(&value, pData, sizeof(value));
    const ULONG requested = static_cast<ULONG>(value.Value);
    // The old value is read before the store and masked, so the flag bits never make a repeated
    // value look changed.
    const ULONG previous = LoadShared(*pEntry) & kValueMask;
    // The value is stored as sent, with FLAG_CHOSEN added even when it matches the old one.
    StoreShared(*pEntry, requested | FLAG_CHOSEN);
    // The return size is set before ApplyPictureControls runs, so it stands even if that call
    // fails.
    SetReturned(pIrp, sizeof(value));
    if (requested == previous) {
        return STATUS_SUCCESS;
    }
    // The status of ApplyPictureControls becomes the status of the set.
    return ApplyPictureControls(pDevice);
}

// A stepping of 1 across the unsigned range 0-255.
constexpr KSPROPERTY_STEPPING_LONG kByteRange = {1, 0, {.Unsigned = {0, 255}}};

template <ULONG Default>
struct ProcAmpValues {
    // kDefault lives in static storage because its address is listed as the default member below.
    static constexpr ULONG kDefault = Default;
    // Two member lists: the 0-255 stepped range, then the single default value flagged
    // KSPROPERTY_MEMBER_FLAG_DEFAULT.
    static constexpr KSPROPERTY_MEMBERSLIST kLists[] = {
        {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(kByteRange), 1, 0}, &kByteRange},
        {{KSPROPERTY_MEMBER_VALUES, sizeof(ULONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
    };
    // The count of 2 has to match the number of entries in kLists.
    static constexpr KSPROPERTY_VALUES kValues = {{KSPROPTYPESETID_General, VT_I4, 0}, 2, kLists};
};

constexpr KSPROPERTY_ITEM ProcAmpItem(ULONG id, const KSPROPERTY_VALUES* pValues) {
    // A request and its value must each be at least the size of one KSPROPERTY_VIDEOPROCAMP_S.
    return KSPROPERTY_ITEM{id,
                           OnGetProcAmp,
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                           OnSetProcAmp,
                           pValues,
                           0,
                           nullptr,
                           nullptr,
                           0};
}

// Defaults are 109 for brightness, 121 for contrast and 128 for hue, saturation and sharpness; all
// five share the 0-255 range.
constexpr KSPROPERTY_ITEM kProcAmpItems[] = {
    ProcAmpItem(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &ProcAmpValues<109>::kValues),
    ProcAmpItem(KSPROPERTY_VIDEOPROCAMP_CONTRAST, &ProcAmpValues<121>::kValues),
    ProcAmpItem(KSPROPERTY_VIDEOPROCAMP_HUE, &ProcAmpValues<128>::kValues),
    ProcAmpItem(KSPROPERTY_VIDEOPROCAMP_SATURATION, &ProcAmpValues<128>::kValues),
    ProcAmpItem(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, &ProcAmpValues<128>::kValues),
};

}  // namespace

extern const KSPROPERTY_SET g_ProcAmpSet;
// Binds the five items to the standard video ProcAmp property set.
const KSPROPERTY_SET g_ProcAmpSet = KsPropertySet(&PROPSETID_VIDCAP_VIDEOPROCAMP, kProcAmpItems);
