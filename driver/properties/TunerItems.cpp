// TV tuner and TV audio: the tuner's modes with their ranges, mode/standard/input in the tuner
// settings, the frequency with the sound system it implies, the status; the TV audio modes.
#include <cstring>

#include "driver/core/DriverGuids.h"
#include "driver/hardware/PowerControl.h"
#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardPinlessSets.h"
#include "platform/kernel/Thread.h"
#include "platform/ks/KsStandardPinlessSets.h"

namespace {

using S = CDeviceSettings;

constexpr ULONG kTvAudioModes = 0x73;  // mono, stereo, language A, B and C

// Copies the whole structure from the value buffer, so handlers start from the caller's structure
// and send its other fields back unchanged.
template <typename T>
T ReadValue(const void* pData) {
    T value{};
    std::memcpy(&value, pData, sizeof(value));
    return value;
}
// Writes the whole structure back and sets the returned length to its size.
template <typename T>
NTSTATUS Reply(IRP* pIrp, PVOID pData, const T& value) {
    std::memcpy(pData, &value, sizeof(value));
    SetReturned(pIrp, sizeof(value));
    return STATUS_SUCCESS;
}

// The medium's set comes from the driver medium and its id from the device, so every medium of a
// device shares one id.
KSPIN_MEDIUM Medium(const CDevice* pDevice, DRIVER_MEDIUM medium) {
    return KSPIN_MEDIUM{DriverMediumSet(medium), pDevice->m_nMediumId, 0};
}
KSPIN_MEDIUM NullMedium(ULONG id) {
    // A zero GUID with the given id; the TV caps use the device's id for the radio audio medium,
    // and the IF medium uses 0.
    return KSPIN_MEDIUM{GUID{}, id, 0};
}

NTSTATUS OnGetCaps(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_TUNER_CAPS_S>(pData);
    // Only the TV and FM radio modes are announced, matching the two modes OnGetModeCaps answers.
    caps.ModesSupported = KSPROPERTY_TUNER_MODE_TV | KSPROPERTY_TUNER_MODE_FM_RADIO;
    caps.VideoMedium = Medium(pDevice, DriverMediumTunerVideoOut);
    caps.TVAudioMedium = Medium(pDevice, DriverMediumTunerAudioOut);
    caps.RadioAudioMedium = NullMedium(pDevice->m_nMediumId);
    return Reply(pIrp, pData, caps);
}

NTSTATUS OnGetModeCaps(CDevice*, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_TUNER_MODE_CAPS_S>(pData);
    // The mode to describe comes from the caller's structure.
    if (caps.Mode == KSPROPERTY_TUNER_MODE_TV) {
        caps.StandardsSupported = 0x1F7773;
        caps.MinFrequency = 11250000;
        caps.MaxFrequency = 997250000;
        caps.TuningGranularity = 62500;
    } else if (caps.Mode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        caps.StandardsSupported = 0;
        caps.MinFrequency = 76000000;
        caps.MaxFrequency = 108000000;
        caps.TuningGranularity = 50000;
    } else {
        // Any other mode fails before Reply, so nothing is written back and the returned length is
        // not set.
        return STATUS_INVALID_PARAMETER;
    }
    // These fields are the same for both modes.
    caps.NumberOfInputs = 1;
    caps.SettlingTime = 100;
    caps.Strategy = KS_TUNER_STRATEGY_PLL;
    return Reply(pIrp, pData, caps);
}

// Serves the mode and input items: the caller's structure is returned with only Value replaced.
template <DEVICE_WORD Field>
NTSTATUS OnGetWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto value = ReadValue<KSPROPERTY_TUNER_WORD_S>(pData);
    value.Value = LoadShared(pDevice->*Field);
    return Reply(pIrp, pData, value);
}
template <DEVICE_WORD Field>
NTSTATUS OnSetWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    StoreShared(pDevice->*Field, ReadValue<KSPROPERTY_TUNER_WORD_S>(pData).Value);
    // The returned length is the size of the word structure.
    SetReturned(pIrp, sizeof(KSPROPERTY_TUNER_WORD_S));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetStandard(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG standard = ReadValue<KSPROPERTY_TUNER_STANDARD_S>(pData).Value;
    // The tuner is programmed before the standard word is stored.
    SetAnalogTunerStandard(pDevice, standard);
    return OnSetWord<&S::AnalogTunerStandardProperty>(pDevice, pIrp, pData);
}

// The sound system the tuned channel carries: FM radio, then the country, then the standard.
ULONG SoundSystemOf(const CDevice* pDevice, ULONG country) {
    // FM radio answers 4 before the country is looked at.
    if (LoadShared(pDevice->AnalogTunerModeProperty) == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        return 4;
    }
    constexpr ULONG kClassOne[] = {27,  7,   972, 36,  358, 372, 64, 65, 32, 33, 34,
                                   351, 352, 353, 354, 852, 853, 44, 45, 46, 47, 48};
    constexpr ULONG kClassZero[] = {41, 386, 378, 31, 82, 39, 49, 420, 43, 60, 61};
    // The class-one list is checked first, so a country in both lists would get 1.
    for (ULONG code : kClassOne) {
        if (code == country) {
            return 1;
        }
    }
    for (ULONG code : kClassZero) {
        if (code == country) {
            return 0;
        }
    }
    // Only for an unlisted country does the stored standard decide, and an unknown standard gives
    // 0. E.g. an unlisted country with standard 0x2 gives 3.
    switch (LoadShared(pDevice->AnalogTunerStandardProperty)) {
        case 0x80000:
        case 0x40000:
        case 0x100:
            return 1;
        case 0x100000:
        case 0x400:
        case 0x200:
        case 0x1:
            return 2;
        case 0x2:
            return 3;
        default:
            return 0;
    }
}

NTSTATUS OnSetFrequency(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const auto frequency = ReadValue<KSPROPERTY_TUNER_FREQUENCY_S>(pData);
    // Frequency and country are stored before the sound system is derived, and the stereo system
    // word is written only when it changes.
    StoreShared(pDevice->AnalogTunerCurrentFrequencyProperty, frequency.Frequency);
    StoreShared(pDevice->AnalogTunerCountryProperty, frequency.Country);
    const ULONG system = SoundSystemOf(pDevice, frequency.Country);
    if (system != LoadShared(pDevice->CustomAnalogAudioStereoSystemProperty)) {
        StoreShared(pDevice->CustomAnalogAudioStereoSystemProperty, system);
    }
    SetReturned(pIrp, sizeof(frequency));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetStatus(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto status = ReadValue<KSPROPERTY_TUNER_STATUS_S>(pData);
    status.CurrentFrequency = LoadShared(pDevice->AnalogTunerCurrentFrequencyProperty);
    status.PLLOffset = 0;
    status.Busy = 0;
    if (LoadShared(pDevice->AnalogTunerModeProperty) == KSPROPERTY_TUNER_MODE_TV) {
        // The tuner settles before a TV status is read.
        LARGE_INTEGER pause{};
        // The interval is negative, i.e. relative: -100 x 10000 units of 100 ns is 100 ms.
        pause.QuadPart = -100 * 10000LL;
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
        // In TV mode the signal strength is always reported as 0, after the pause.
        status.SignalStrength = 0;
    } else {
        // Other modes report the raw decoder status word as the strength.
        status.SignalStrength = LoadShared(pDevice->AnalogVideoDecoderStatusProperty);
    }
    return Reply(pIrp, pData, status);
}

NTSTATUS OnGetIfMedium(CDevice*, IRP* pIrp, PVOID pData) {
    auto medium = ReadValue<KSPROPERTY_TUNER_IF_MEDIUM_S>(pData);
    // The IF medium is always the null medium with id 0.
    medium.IFMedium = NullMedium(0);
    return Reply(pIrp, pData, medium);
}

NTSTATUS OnGetTvAudioCaps(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_TVAUDIO_CAPS_S>(pData);
    // The same mask serves the caps and OnGetAvailableModes, so both always report the same modes.
    caps.Capabilities = kTvAudioModes;
    caps.InputMedium = Medium(pDevice, DriverMediumTunerAudioOut);
    caps.OutputMedium = Medium(pDevice, DriverMediumTvAudioOut);
    return Reply(pIrp, pData, caps);
}

NTSTATUS OnGetTvAudioMode(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto mode = ReadValue<KSPROPERTY_TVAUDIO_S>(pData);
    mode.Mode = LoadShared(pDevice->AnalogTVAudioModeProperty);
    return Reply(pIrp, pData, mode);
}

NTSTATUS OnSetTvAudioMode(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The mode is stored as given, without checking it against kTvAudioModes.
    StoreShared(pDevice->AnalogTVAudioModeProperty, ReadValue<KSPROPERTY_TVAUDIO_S>(pData).Mode);
    SetReturned(pIrp, sizeof(KSPROPERTY_TVAUDIO_S));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetAvailableModes(CDevice*, IRP* pIrp, PVOID pData) {
    auto mode = ReadValue<KSPROPERTY_TVAUDIO_S>(pData);
    mode.Mode = kTvAudioModes;
    return Reply(pIrp, pData, mode);
}

// MinProperty and MinData are both sizeof(T), so each request carries a full structure for
// ReadValue to copy and Reply to fill.
template <typename T>
constexpr KSPROPERTY_ITEM Row(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set) {
    return KSPROPERTY_ITEM{id, get, sizeof(T), sizeof(T), set, nullptr, 0, nullptr, nullptr, 0};
}

// The frequency item has no get handler, so the frequency can only be set here and read back
// through the status item.
constexpr KSPROPERTY_ITEM kTunerItems[] = {
    Row<KSPROPERTY_TUNER_CAPS_S>(KSPROPERTY_TUNER_CAPS, On<OnGetCaps>, nullptr),
    Row<KSPROPERTY_TUNER_MODE_CAPS_S>(KSPROPERTY_TUNER_MODE_CAPS, On<OnGetModeCaps>, nullptr),
    Row<KSPROPERTY_TUNER_MODE_S>(KSPROPERTY_TUNER_MODE, On<OnGetWord<&S::AnalogTunerModeProperty>>,
                                 On<OnSetWord<&S::AnalogTunerModeProperty>>),
    Row<KSPROPERTY_TUNER_STANDARD_S>(KSPROPERTY_TUNER_STANDARD,
                                     On<OnGetWord<&S::AnalogTunerStandardProperty>>, On<OnSetStandard>),
    Row<KSPROPERTY_TUNER_FREQUENCY_S>(KSPROPERTY_TUNER_FREQUENCY, nullptr, On<OnSetFrequency>),
    Row<KSPROPERTY_TUNER_INPUT_S>(KSPROPERTY_TUNER_INPUT, On<OnGetWord<&S::AnalogTunerInputProperty>>,
                                  On<OnSetWord<&S::AnalogTunerInputProperty>>),
    Row<KSPROPERTY_TUNER_STATUS_S>(KSPROPERTY_TUNER_STATUS, On<OnGetStatus>, nullptr),
    Row<KSPROPERTY_TUNER_IF_MEDIUM_S>(KSPROPERTY_TUNER_IF_MEDIUM, On<OnGetIfMedium>, nullptr),
};

// Available modes answer the fixed mask, not what the current signal carries.
constexpr KSPROPERTY_ITEM kTvAudioItems[] = {
    Row<KSPROPERTY_TVAUDIO_CAPS_S>(KSPROPERTY_TVAUDIO_CAPS, On<OnGetTvAudioCaps>, nullptr),
    Row<KSPROPERTY_TVAUDIO_S>(KSPROPERTY_TVAUDIO_MODE, On<OnGetTvAudioMode>, On<OnSetTvAudioMode>),
    Row<KSPROPERTY_TVAUDIO_S>(KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, On<OnGetAvailableModes>, nullptr),
};

}  // namespace

// Both sets take their item arrays in declaration order.
const KSPROPERTY_SET g_TunerSet = KsPropertySet(&PROPSETID_TUNER, kTunerItems);
const KSPROPERTY_SET g_TvAudioSet = KsPropertySet(&PROPSETID_VIDCAP_TVAUDIO, kTvAudioItems);
