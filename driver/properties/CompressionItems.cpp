// Video compression: the key-frame rate, P frames, quality and key-frame override of the selected
// sub-channel's encoder stream (32-entry tables), shared with the custom encoder items.
#include <cstring>

#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardMediaSets.h"
#include "driver/streaming/DroppedFramesProperty.h"
#include "platform/ks/KsStandardEncoderSets.h"

namespace {

using S = CDeviceSettings;
using STREAM_TABLE = ULONG (S::*)[SETTING_STREAMS];

// Copies the whole request structure out of the buffer, so every field but Value goes back to the
// caller unchanged in Reply.
KSPROPERTY_VIDEOCOMPRESSION_S ReadValue(const void* pData) {
    KSPROPERTY_VIDEOCOMPRESSION_S value{};
    std::memcpy(&value, pData, sizeof(value));
    return value;
}

// Writes the structure back into the same buffer and reports its full size as the returned byte
// count.
NTSTATUS Reply(IRP* pIrp, PVOID pData, const KSPROPERTY_VIDEOCOMPRESSION_S& value) {
    std::memcpy(pData, &value, sizeof(value));
    SetReturned(pIrp, sizeof(value));
    return STATUS_SUCCESS;
}

// The table behind each item id 1-4; null for the others.
STREAM_TABLE TableOf(ULONG id) {
    // OVERRIDE_FRAME_SIZE and any other id map to null, which makes OnGetCompression answer
    // STATUS_NOT_SUPPORTED.
    switch (id) {
        case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
            return &S::AnalogVideoCompressionKeyframeRateProperty;
        case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
            return &S::AnalogVideoCompressionPfrmesPerKeyframeProperty;
        case KSPROPERTY_VIDEOCOMPRESSION_QUALITY:
            return &S::AnalogVideoCompressionQualityProperty;
        case KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_KEYFRAME:
            return &S::AnalogVideoCompressionOverrideKeyframeProperty;
        default:
            return nullptr;
    }
}

// Keeps the rest of the request as sent, fills fixed defaults of key-frame rate 15, P-frame rate 3
// and quality 5000, and advertises quality and key-frame control only.
NTSTATUS OnGetInfo(CDevice*, IRP* pIrp, PVOID pData) {
    KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S info{};
    std::memcpy(&info, pData, sizeof(info));
    info.DefaultKeyFrameRate = 15;
    info.DefaultPFrameRate = 3;
    info.DefaultQuality = 5000;
    info.Capabilities = KS_CompressCanQuality | KS_CompressCanKeyFrame;
    std::memcpy(pData, &info, sizeof(info));
    SetReturned(pIrp, sizeof(info));
    return STATUS_SUCCESS;
}

// The item id comes with the row: the value buffer's copy of the request is the caller's to fill.
template <ULONG Id>
NTSTATUS OnGetCompression(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    auto value = ReadValue(pData);
    const STREAM_TABLE table = TableOf(Id);
    if (table == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    // The entry belongs to the selected sub-channel; a sub-channel outside the table reads as 0,
    // and MASK_M is applied before the value is returned.
    const ULONG* pEntry = TableEntry(pDevice->*table, SubChannel(pDevice));
    value.Value = static_cast<LONG>(pEntry == nullptr ? 0 : LoadShared(*pEntry) & MASK_M);
    return Reply(pIrp, pData, value);
}

// A key frame is asked for once: the override entry is raised and stays until the encoder takes it.
void RequestKeyFrame(CDevice* pDevice) {
    if (ULONG* pEntry =
            TableEntry(pDevice->AnalogVideoCompressionOverrideKeyframeProperty, SubChannel(pDevice))) {
        if (LoadShared(*pEntry) == 0) {
            StoreShared(*pEntry, ULONG{1});
        }
    }
}

// Marks the stored value with FLAG_CHOSEN; a sub-channel with no entry is skipped without error.
void StoreChosen(CDevice* pDevice, STREAM_TABLE table, ULONG value) {
    if (ULONG* pEntry = TableEntry(pDevice->*table, SubChannel(pDevice))) {
        StoreShared(*pEntry, value | FLAG_CHOSEN);
    }
}

template <ULONG Id>
NTSTATUS OnSetCompression(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const ULONG value = static_cast<ULONG>(ReadValue(pData).Value);
    // Id is fixed per row at compile time, so each instantiation runs one case. A nonzero
    // key-frame rate is also written as the encoder GOP, and a quality as the encoder quality, so
    // the custom encoder items read the same values; OVERRIDE_KEYFRAME ignores Value.
    switch (Id) {
        case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
            if (value == 0) {
                RequestKeyFrame(pDevice);  // a rate of 0 asks for one key frame now
                break;
            }
            StoreChosen(pDevice, &S::AnalogVideoCompressionKeyframeRateProperty, value);
            StoreChosen(pDevice, &S::CustomEncoderVideoGopProperty, value);
            break;
        case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
            StoreChosen(pDevice, &S::AnalogVideoCompressionPfrmesPerKeyframeProperty, value);
            break;
        case KSPROPERTY_VIDEOCOMPRESSION_QUALITY:
            StoreChosen(pDevice, &S::AnalogVideoCompressionQualityProperty, value);
            StoreChosen(pDevice, &S::CustomEncoderVideoQualityProperty, value);
            break;
        case KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_KEYFRAME:
            RequestKeyFrame(pDevice);
            break;
        // OVERRIDE_FRAME_SIZE lands here and returns before any returned size is set.
        default:
            return STATUS_NOT_SUPPORTED;
    }
    SetReturned(pIrp, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
    return STATUS_SUCCESS;
}

// The minimum property and minimum data sizes are both sizeof(T); the row carries no value ranges,
// relations or support handler.
template <typename T>
constexpr KSPROPERTY_ITEM Row(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set) {
    return KSPROPERTY_ITEM{id, get, sizeof(T), sizeof(T), set, nullptr, 0, nullptr, nullptr, 0};
}

template <ULONG Id>
constexpr KSPROPERTY_ITEM ValueRow() {
    return Row<KSPROPERTY_VIDEOCOMPRESSION_S>(Id, On<OnGetCompression<Id>>, On<OnSetCompression<Id>>);
}

// GETINFO is read-only; the OVERRIDE_FRAME_SIZE row is listed, but both of its handlers return
// STATUS_NOT_SUPPORTED.
constexpr KSPROPERTY_ITEM kCompressionItems[] = {
    Row<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>(KSPROPERTY_VIDEOCOMPRESSION_GETINFO, On<OnGetInfo>, nullptr),
    ValueRow<KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE>(),
    ValueRow<KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME>(),
    ValueRow<KSPROPERTY_VIDEOCOMPRESSION_QUALITY>(),
    ValueRow<KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_KEYFRAME>(),
    ValueRow<KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_FRAME_SIZE>(),
};

}  // namespace

const KSPROPERTY_SET g_CompressionSet = KsPropertySet(&PROPSETID_VIDCAP_VIDEOCOMPRESSION, kCompressionItems);

namespace {

// The video capture pin carries the dropped-frames set ahead of the compression set.
const KSPROPERTY_SET kVideoCapturePinSets[] = {g_DroppedFramesSet, g_CompressionSet};

}  // namespace

const KSAUTOMATION_TABLE g_VideoCapturePinAutomation = KsAutomationTable(kVideoCapturePinSets);
