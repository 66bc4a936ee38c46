// Video control and video decoder: the frame intervals the standard and the OEM settings allow, the
// decoder's standards by model and setting, the stored standard with its hardware programming and
// range refresh, and the line count and lock of the decoder status.
#include <cstring>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/SettingsStore.h"
#include "driver/hardware/VideoControl.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardMediaSets.h"
#include "driver/properties/StandardVideoSets.h"
#include "driver/streaming/FilterEdits.h"
#include "platform/ks/KsFormats.h"
#include "platform/ks/KsStandardSets.h"

namespace {

// The model identifier compared with IdentityOf(pDevice).Model(). That model is limited to the
// fifty-hertz mask both in the reported capabilities and in the standards admitted.
constexpr ULONG kModel6521 = 0x7E316521;
constexpr ULONG kAllStandards = 0x1FFFF7;
// The sixty-hertz and fifty-hertz masks share no bit, and together they make up kAllStandards, so
// a single standard bit falls in exactly one of them.
constexpr ULONG kSixtyHertzStandards = 0xA07;
constexpr ULONG kFiftyHertzStandards = 0x1FF5F0;
constexpr ULONG kLastFiftyHertzStandard = 0x100000;  // PAL-N combination

// The value structures begin with the request; replies copy it, change the value fields and copy
// it back, since the caller's buffer carries no alignment promise.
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

ULONG StoredStandard(const CDevice* pDevice) {
    return LoadShared(pDevice->AnalogVideoDecoderStandardProperty);
}

// The CustomCompanyOemKProperty setting counts only for device index 2 and above; devices 0 and 1
// keep the model and PAL/NTSC limits.
bool OemKAppliesTo(const CDevice* pDevice) {
    return LoadShared(pDevice->CustomCompanyOemKProperty) != 0 && pDevice->m_nDeviceIndex > 1;
}

// Video control.

NTSTATUS OnGetControlCaps(CDevice*, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_VIDEOCONTROL_CAPS_S>(pData);
    caps.VideoControlCaps = 0;
    return Reply(pIrp, pData, caps);
}

NTSTATUS OnGetControlMode(CDevice*, IRP* pIrp, PVOID pData) {
    auto mode = ReadValue<KSPROPERTY_VIDEOCONTROL_MODE_S>(pData);
    mode.Mode = 0;
    return Reply(pIrp, pData, mode);
}

// The device has no control modes; a set is accepted and changes nothing.
NTSTATUS OnSetControlMode(CDevice*, IRP* pIrp, PVOID) {
    SetReturned(pIrp, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetActualFrameRate(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto rate = ReadValue<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(pData);
    // These match the half interval of FrameIntervalsOf: 5000000000 / 29970 gives 166833 and
    // 5000000000 / 25000 gives 200000. Both fields report that one interval.
    const LONGLONG interval = IsSixtyHertzStandard(StoredStandard(pDevice)) ? 166833 : 200000;
    rate.CurrentActualFrameRate = interval;
    rate.CurrentMaxAvailableFrameRate = interval;
    return Reply(pIrp, pData, rate);
}

NTSTATUS OnGetFrameRates(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    LONGLONG intervals[2] = {};
    const ULONG count = FrameIntervalsOf(pDevice, intervals);
    const ULONG size = static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + sizeof(LONGLONG) * count);
    const ULONG length = ValueLength(pIrp);
    // A zero-length value is a size query: the needed size comes back with an overflow status. For
    // two intervals that is 8 + 16 = 24 bytes.
    if (length == 0) {
        SetReturned(pIrp, size);
        return STATUS_BUFFER_OVERFLOW;
    }
    // A buffer too short for all intervals gets only the needed size; nothing is written.
    if (length < size) {
        SetReturned(pIrp, size);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Size counts the header itself as well as the intervals.
    const KSMULTIPLE_ITEM header{size, count};
    auto* pOut = static_cast<UCHAR*>(pData);
    std::memcpy(pOut, &header, sizeof(header));
    std::memcpy(pOut + sizeof(header), intervals, sizeof(LONGLONG) * count);
    SetReturned(pIrp, size);
    return STATUS_SUCCESS;
}

// Video decoder.

ULONG StandardsSupported(const CDevice* pDevice) {
    // Later checks overwrite earlier ones: the model mask, then NTSC-only, then PAL-only, then OEM
    // K. With both settings on, the PAL-only mask wins, and OEM K restores all standards.
    ULONG standards = IdentityOf(pDevice).Model() == kModel6521 ? kFiftyHertzStandards : kAllStandards;
    if (LoadShared(pDevice->AnalogVideoDecoderStandardNtscOnlyProperty) != 0) {
        standards = kSixtyHertzStandards;
    }
    if (LoadShared(pDevice->AnalogVideoDecoderStandardPalOnlyProperty) != 0) {
        standards = kFiftyHertzStandards;
    }
    if (OemKAppliesTo(pDevice)) {
        standards = kAllStandards;
    }
    return standards;
}

NTSTATUS OnGetDecoderCaps(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto caps = ReadValue<KSPROPERTY_VIDEODECODER_CAPS_S>(pData);
    caps.StandardsSupported = StandardsSupported(pDevice);
    caps.Capabilities = KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
    caps.SettlingTime = 10;
    caps.HSyncPerVSync = 6;
    return Reply(pIrp, pData, caps);
}

// The capture pin's first ranges follow the standard the filter reports or receives.
void RefreshRanges(IRP* pIrp) {
    // Only requests on the capture filter refresh ranges; other requests leave the ranges alone.
    if (CaptureFilterOfRequest(pIrp) != nullptr) {
        RefreshRangesForStandard(KsGetFilterFromIrp(pIrp));
    }
}

NTSTATUS OnGetStandard(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto standard = ReadValue<KSPROPERTY_VIDEODECODER_S>(pData);
    standard.Value = StoredStandard(pDevice);
    // Reply's status is not used. The reply is written first and the ranges are refreshed after,
    // so they follow the stored standard.
    Reply(pIrp, pData, standard);
    RefreshRanges(pIrp);
    return STATUS_SUCCESS;
}

// The model and the setting refuse the other family; 0 asks for the family's default standard.
NTSTATUS AdmitStandard(const CDevice* pDevice, ULONG* pStandard) {
    // The checks run in order on the same value, so a default picked by one step is what later
    // steps test. For model 6521, 0 becomes PAL_B before the NTSC-only test sees it.
    ULONG& standard = *pStandard;
    if (IdentityOf(pDevice).Model() == kModel6521) {
        // A request with any sixty-hertz bit is refused, even if it also carries fifty-hertz bits.
        if ((standard & kSixtyHertzStandards) != 0) {
            return STATUS_INVALID_PARAMETER;
        }
        standard = standard == 0 ? KS_AnalogVideo_PAL_B : standard;
    }
    if (LoadShared(pDevice->AnalogVideoDecoderStandardNtscOnlyProperty) != 0) {
        if ((standard & kFiftyHertzStandards) != 0) {
            return STATUS_INVALID_PARAMETER;
        }
        standard = standard == 0 ? KS_AnalogVideo_NTSC_M : standard;
    }
    if (LoadShared(pDevice->AnalogVideoDecoderStandardPalOnlyProperty) != 0) {
        if ((standard & kSixtyHertzStandards) != 0) {
            return STATUS_INVALID_PARAMETER;
        }
        standard = standard == 0 ? KS_AnalogVideo_PAL_B : standard;
    }
    // The OEM K step only fills a standard that is still 0 after the other steps and never refuses
    // one.
    if (OemKAppliesTo(pDevice) && standard == 0) {
        standard = KS_AnalogVideo_PAL_M;
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetStandard(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    ULONG standard = ReadValue<KSPROPERTY_VIDEODECODER_S>(pData).Value;
    if (const NTSTATUS status = AdmitStandard(pDevice, &standard); !NT_SUCCESS(status)) {
        return status;
    }
    // Both stored copies and the saved settings take the new standard before the hardware is
    // programmed. They keep it even when SetVideoStandardAndWindow fails and its status is
    // returned.
    StoreShared(pDevice->AnalogVideoDecoderStandardProperty_AVS, standard);
    StoreShared(pDevice->AnalogVideoDecoderStandardProperty, standard);
    SaveSettings(pDevice);
    const NTSTATUS status = SetVideoStandardAndWindow(pDevice, standard);
    // Ranges are refreshed whatever the programming status.
    RefreshRanges(pIrp);
    SetReturned(pIrp, sizeof(KSPROPERTY_VIDEODECODER_S));
    return status;
}

NTSTATUS OnGetDecoderStatus(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto status = ReadValue<KSPROPERTY_VIDEODECODER_STATUS_S>(pData);
    const ULONG standard = StoredStandard(pDevice);
    // True for exactly one set bit: 0x10 gives 0x10 & 0x0F = 0, while 0x30 gives 0x30 & 0x2F =
    // 0x20.
    const bool singleBit = standard != 0 && (standard & (standard - 1)) == 0;
    // 0xA07 equals kSixtyHertzStandards, so a single sixty-hertz bit reports 525 lines.
    if ((standard & ~0xA07u) == 0 && singleBit) {
        status.NumberOfLines = 525;
    } else if (singleBit && standard >= KS_AnalogVideo_PAL_B && standard <= kLastFiftyHertzStandard) {
        status.NumberOfLines = 625;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    // Lock comes from the stored decoder status field.
    status.SignalLocked = LoadShared(pDevice->AnalogVideoDecoderStatusProperty);
    return Reply(pIrp, pData, status);
}

template <DEVICE_WORD Field>
NTSTATUS OnGetDecoderWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto value = ReadValue<KSPROPERTY_VIDEODECODER_S>(pData);
    value.Value = LoadShared(pDevice->*Field);
    return Reply(pIrp, pData, value);
}
template <DEVICE_WORD Field>
NTSTATUS OnSetDecoderWord(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The value is stored as given, with no range check.
    StoreShared(pDevice->*Field, ReadValue<KSPROPERTY_VIDEODECODER_S>(pData).Value);
    SetReturned(pIrp, sizeof(KSPROPERTY_VIDEODECODER_S));
    return STATUS_SUCCESS;
}

// A row whose request and value are both the item's structure `T` (`minData` 0: any length).
template <typename T>
constexpr KSPROPERTY_ITEM Row(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG minData = sizeof(T)) {
    return KSPROPERTY_ITEM{id, get, sizeof(T), minData, set, nullptr, 0, nullptr, nullptr, 0};
}

using S = CDeviceSettings;

constexpr KSPROPERTY_ITEM kControlItems[] = {
    Row<KSPROPERTY_VIDEOCONTROL_CAPS_S>(KSPROPERTY_VIDEOCONTROL_CAPS, On<OnGetControlCaps>, nullptr),
    Row<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE,
                                                     On<OnGetActualFrameRate>, nullptr),
    Row<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, On<OnGetFrameRates>,
                                               nullptr, 0),
    Row<KSPROPERTY_VIDEOCONTROL_MODE_S>(KSPROPERTY_VIDEOCONTROL_MODE, On<OnGetControlMode>,
                                        On<OnSetControlMode>),
};

constexpr KSPROPERTY_ITEM kDecoderItems[] = {
    Row<KSPROPERTY_VIDEODECODER_CAPS_S>(KSPROPERTY_VIDEODECODER_CAPS, On<OnGetDecoderCaps>, nullptr),
    Row<KSPROPERTY_VIDEODECODER_S>(KSPROPERTY_VIDEODECODER_STANDARD, On<OnGetStandard>, On<OnSetStandard>),
    Row<KSPROPERTY_VIDEODECODER_STATUS_S>(KSPROPERTY_VIDEODECODER_STATUS, On<OnGetDecoderStatus>, nullptr),
    Row<KSPROPERTY_VIDEODECODER_S>(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
                                   On<OnGetDecoderWord<&S::AnalogVideoDecoderOutputEnableProperty>>,
                                   On<OnSetDecoderWord<&S::AnalogVideoDecoderOutputEnableProperty>>),
    Row<KSPROPERTY_VIDEODECODER_S>(KSPROPERTY_VIDEODECODER_VCR_TIMING,
                                   On<OnGetDecoderWord<&S::AnalogVideoDecoderVCRTimingProperty>>,
                                   On<OnSetDecoderWord<&S::AnalogVideoDecoderVCRTimingProperty>>),
};

}  // namespace

// A sixty-hertz standard gives 10000000000 / 29970 = 333667 for the frame; a fifty-hertz one gives
// 400000.
ULONG FrameIntervalsOf(const CDevice* pDevice, LONGLONG intervals[2]) {
    // R in thousandths of a frame per second; intervals in 100-ns units.
    const LONGLONG rate = IsSixtyHertzStandard(StoredStandard(pDevice)) ? 29970 : 25000;
    const LONGLONG frame = 10000000000LL / rate;
    // With CustomCompanyOemHProperty set, only the full frame interval is sent.
    if (LoadShared(pDevice->CustomCompanyOemHProperty) != 0) {
        intervals[0] = frame;
        return 1;
    }
    // Below 2, two intervals are sent: the half interval and the full one, or the full one twice
    // when the flexible patch is set. At 29970 that is 166833 and 333667.
    if (LoadShared(pDevice->CustomCompanyOemJProperty) < 2) {
        const bool flexible = LoadShared(pDevice->CustomAnalogVideoFlexibleFpsPatchProperty) != 0;
        intervals[0] = flexible ? frame : 5000000000LL / rate;
        intervals[1] = frame;
        return 2;
    }
    // Otherwise one fixed interval of 400000, the fifty-hertz frame value, whatever the stored
    // standard.
    intervals[0] = 400000;
    return 1;
}

extern const KSPROPERTY_SET g_ProcAmpSet;
// The sets are, in order: proc amp, video control, video decoder and compression.
const KSPROPERTY_SET g_VideoStandardSets[VIDEO_STANDARD_SET_COUNT] = {
    g_ProcAmpSet,
    KsPropertySet(&PROPSETID_VIDCAP_VIDEOCONTROL, kControlItems),
    KsPropertySet(&PROPSETID_VIDCAP_VIDEODECODER, kDecoderItems),
    g_CompressionSet,
};
