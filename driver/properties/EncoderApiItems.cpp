// The encoder filter's parameters: bit rate, peak bit rate and bit-rate mode of the first encoder
// stream, shared with the custom encoder items. A change keeps the peak consistent with the mode.
#include <algorithm>

#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardMediaSets.h"
#include "platform/ks/KsStandardEncoderSets.h"

namespace {

using S = CDeviceSettings;
using STREAM_TABLE = ULONG (S::*)[SETTING_STREAMS];

// The parameters address the first entry of the encoder tables.
constexpr ULONG kStream = 0;

template <STREAM_TABLE Table>
NTSTATUS OnGetParameter(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The mask strips the value flags such as the chosen mark, so a get returns the bare number.
    WriteWord(pData, LoadShared((pDevice->*Table)[kStream]) & MASK_M);
    SetReturned(pIrp, sizeof(ULONG));
    return STATUS_SUCCESS;
}

template <STREAM_TABLE Table>
NTSTATUS OnSetParameter(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The new value is stored first so the peak check below sees it; setting any of the three
    // parameters re-runs that check.
    StoreShared((pDevice->*Table)[kStream], ReadWord(pData) | FLAG_CHOSEN);
    const ULONG bitRate = LoadShared(pDevice->CustomEncoderVideoBitRateProperty[kStream]) & MASK_M;
    const ULONG mode = LoadShared(pDevice->CustomEncoderVideoBitRateModeProperty[kStream]) & MASK_M;
    ULONG& peakEntry = pDevice->CustomEncoderVideoPeakBitRateProperty[kStream];
    const ULONG peak = LoadShared(peakEntry) & MASK_M;
    // The peak is written back, with the chosen mark, only when the adjustment changes it.
    if (const ULONG adjusted = AdjustedPeakBitRate(bitRate, peak, mode); adjusted != peak) {
        StoreShared(peakEntry, adjusted | FLAG_CHOSEN);
    }
    SetReturned(pIrp, sizeof(ULONG));
    return STATUS_SUCCESS;
}

// Bit rates from 100,000 to 12,000,000 in steps of 1, shared by the peak and the bit rate items.
constexpr KSPROPERTY_STEPPING_LONG kBitRateRange = {1, 0, {.Unsigned = {100000, 12000000}}};

// One values block per default: the peak offers 6,000,000 and the bit rate 4,000,000 over the same
// range.
template <ULONG Default>
struct BitRateValues {
    static constexpr ULONG kDefault = Default;
    static constexpr KSPROPERTY_MEMBERSLIST kLists[] = {
        {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(kBitRateRange), 1, 0}, &kBitRateRange},
        {{KSPROPERTY_MEMBER_VALUES, sizeof(ULONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefault},
    };
    static constexpr KSPROPERTY_VALUES kValues = {{KSPROPTYPESETID_General, VT_UI4, 0}, 2, kLists};
};

// These are the modes AdjustedPeakBitRate tells apart: 0 leaves the peak alone, 1 always sets it,
// and 2 sets it only when it falls outside the band. 0 is the default.
constexpr ULONG kModes[] = {0, 1, 2};
constexpr ULONG kDefaultMode = 0;
constexpr KSPROPERTY_MEMBERSLIST kModeLists[] = {
    {{KSPROPERTY_MEMBER_VALUES, sizeof(kModes), 3, 0}, kModes},
    {{KSPROPERTY_MEMBER_VALUES, sizeof(ULONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &kDefaultMode},
};
constexpr KSPROPERTY_VALUES kModeValues = {{KSPROPTYPESETID_General, VT_UI4, 0}, 2, kModeLists};

template <STREAM_TABLE Table>
constexpr KSPROPERTY_ITEM Parameter(const KSPROPERTY_VALUES* pValues) {
    // Each parameter is one ENCAPIPARAM_ITEM row with a plain property request, a ULONG of data
    // and its values list for range queries.
    return KSPROPERTY_ITEM{ENCAPIPARAM_ITEM,
                           On<OnGetParameter<Table>>,
                           sizeof(KSPROPERTY),
                           sizeof(ULONG),
                           On<OnSetParameter<Table>>,
                           pValues,
                           0,
                           nullptr,
                           nullptr,
                           0};
}

constexpr KSPROPERTY_ITEM kPeakItems[] = {
    Parameter<&S::CustomEncoderVideoPeakBitRateProperty>(&BitRateValues<6000000>::kValues)};
constexpr KSPROPERTY_ITEM kModeItems[] = {Parameter<&S::CustomEncoderVideoBitRateModeProperty>(&kModeValues)};
constexpr KSPROPERTY_ITEM kBitRateItems[] = {
    Parameter<&S::CustomEncoderVideoBitRateProperty>(&BitRateValues<4000000>::kValues)};

constexpr KSPROPERTY_SET kEncoderSets[] = {
    KsPropertySet(&ENCAPIPARAM_PEAK_BITRATE, kPeakItems),
    KsPropertySet(&ENCAPIPARAM_BITRATE_MODE, kModeItems),
    KsPropertySet(&ENCAPIPARAM_BITRATE, kBitRateItems),
};

}  // namespace

ULONG AdjustedPeakBitRate(ULONG bitRate, ULONG peak, ULONG mode) {
    // 64-bit products: a bit rate near the top of the word would wrap in 32 bits.
    const unsigned long long rate = bitRate;
    const unsigned long long low = rate * 11 / 10;
    const unsigned long long high = rate * 3 / 2;
    const bool outside = peak < low || peak > high;
    // The band runs from 1.1 to 1.5 times the bit rate. In mode 2 at 8,000,000, a peak of
    // 7,000,000 lies outside 8,800,000 to 12,000,000, and since the rate exceeds 6,000,000 the
    // peak becomes 8,800,000. Mode 1 at 4,000,000 gives 6,000,000.
    if (mode == 1 || (mode == 2 && outside)) {
        const unsigned long long wanted = bitRate > 6000000 ? low : high;
        return static_cast<ULONG>(std::min<unsigned long long>(wanted, 0xFFFFFFFFull) & MASK_M);
    }
    return peak;
}

// The three single-item sets form the encoder filter's automation table.
const KSAUTOMATION_TABLE g_EncoderAutomation = KsAutomationTable(kEncoderSets);
