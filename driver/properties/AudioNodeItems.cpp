// Volume and mute on the audio capture filter's nodes: one word per audio channel, stored and
// returned unchanged; basic support describes a 0-100 volume per channel and a uniform mute.
#include <cstring>

#include "driver/properties/ItemTemplates.h"
#include "driver/properties/StandardMediaSets.h"
#include "platform/ks/KsStandardAudioSets.h"

namespace {

// The access flags reported by basic support: get, set and basic support.
constexpr ULONG kAccess = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

const char* ItemName(ULONG id) {
    // Used only for logging; any id other than the volume level is printed as mute.
    return id == KSPROPERTY_AUDIO_VOLUMELEVEL ? "KSPROPERTY_AUDIO_VOLUMELEVEL" : "KSPROPERTY_AUDIO_MUTE";
}

KSNODEPROPERTY_AUDIO_CHANNEL ChannelRequest(const KSIDENTIFIER* pRequest) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // Reads the request as the larger channel structure; ChannelItem declares that size as the
    // item's minimum property length.
    std::memcpy(&request, pRequest, sizeof(request));
    return request;
}

// The channel's word of the item's table; null for a channel the tables do not hold (the request
// carries it from the caller).
ULONG* ChannelWord(CDevice* pDevice, ULONG id, LONG channel) {
    // A negative channel is rejected here. Other indices go to TableEntry, and a null result
    // reaches the caller as is.
    if (channel < 0) {
        return nullptr;
    }
    const auto index = static_cast<ULONG>(channel);
    if (id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        return TableEntry(pDevice->AnalogAudioVolumeLevelProperty, index);
    }
    if (id == KSPROPERTY_AUDIO_MUTE) {
        return TableEntry(pDevice->AnalogAudioMuteProperty, index);
    }
    return nullptr;
}

NTSTATUS OnGetWaveInProperty(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    CDevice* pDevice = DeviceOfRequest(pIrp);
    if (pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto request = ChannelRequest(pRequest);
    const ULONG* pWord = ChannelWord(pDevice, pRequest->Id, request.Channel);
    if (pWord == nullptr) {
        // An unknown item or channel returns STATUS_INVALID_PARAMETER, and nothing is written to
        // pData.
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG value = LoadShared(*pWord);
    WriteWord(pData, value);
    DbgPrint("CAnalogWaveInFilter::OnGetWaveInProperty( %s (%d) (%d) (%d) )\n", ItemName(pRequest->Id),
             static_cast<int>(request.NodeProperty.NodeId), static_cast<int>(request.Channel),
             static_cast<int>(value));
    // Reports ValueLength(pIrp) bytes returned, the same length the basic-support handler sizes
    // its reply by.
    SetReturned(pIrp, ValueLength(pIrp));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetWaveInProperty(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    CDevice* pDevice = DeviceOfRequest(pIrp);
    if (pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto request = ChannelRequest(pRequest);
    ULONG* pWord = ChannelWord(pDevice, pRequest->Id, request.Channel);
    if (pWord == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The word is stored as given for either item.
    const ULONG value = ReadWord(pData);
    StoreShared(*pWord, value);
    DbgPrint("CAnalogWaveInFilter::OnSetWaveInProperty( %s (%d) (%d) )\n", ItemName(pRequest->Id),
             static_cast<int>(request.Channel), static_cast<int>(value));
    SetReturned(pIrp, ValueLength(pIrp));
    return STATUS_SUCCESS;
}

// Needs no device: it always answers KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU for whichever node is
// asked.
NTSTATUS OnGetCpuResources(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    KSNODEPROPERTY request{};
    std::memcpy(&request, pRequest, sizeof(request));
    WriteWord(pData, KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
    DbgPrint("CAnalogWaveInFilter::OnGetWaveInProperty( KSPROPERTY_AUDIO_CPU_RESOURCES (%d) (%d) )\n",
             static_cast<int>(request.NodeId), static_cast<int>(KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU));
    SetReturned(pIrp, ValueLength(pIrp));
    return STATUS_SUCCESS;
}

// The reply of a basic-support request: the description, then one members list (two stepped
// ranges for volume, a uniform header with its value word for mute).
struct VOLUME_SUPPORT {
    KSPROPERTY_DESCRIPTION Description;
    KSPROPERTY_MEMBERSHEADER Header;
    KSPROPERTY_STEPPING_LONG Ranges[2];
};
// The reply is copied and reported byte for byte with this size, so the assertions pin its layout.
static_assert(sizeof(VOLUME_SUPPORT) == 88);

struct MUTE_SUPPORT {
    KSPROPERTY_DESCRIPTION Description;
    KSPROPERTY_MEMBERSHEADER Header;
    ULONG Value;
};
static_assert(sizeof(MUTE_SUPPORT) == 60);

NTSTATUS OnBasicSupportWaveInProperty(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    const auto request = ChannelRequest(pRequest);
    const ULONG length = ValueLength(pIrp);
    DbgPrint("CAnalogWaveInFilter::OnBasicSupportWaveInProperty( ID = %d, %d, %d, %d )\n",
             static_cast<int>(pRequest->Id), static_cast<int>(request.NodeProperty.NodeId),
             static_cast<int>(request.Channel), static_cast<int>(length));
    const bool volume = pRequest->Id == KSPROPERTY_AUDIO_VOLUMELEVEL;
    const ULONG full = volume ? sizeof(VOLUME_SUPPORT) : sizeof(MUTE_SUPPORT);
    // Length ladder: 0 is a size query answered with the full size. Below a word asks for a word,
    // and a word alone gets the access flags. Less than the full size gets the description, and
    // the full size gets the members list as well.
    if (length == 0) {
        SetReturned(pIrp, full);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (length < sizeof(ULONG)) {
        SetReturned(pIrp, sizeof(ULONG));
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (length < sizeof(KSPROPERTY_DESCRIPTION)) {
        WriteWord(pData, kAccess);
        SetReturned(pIrp, sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = kAccess;
    description.DescriptionSize = full;
    // Volume is described as a signed 32-bit value and mute as a boolean.
    description.PropTypeSet = KSIDENTIFIER{KSPROPTYPESETID_General, volume ? VT_I4 : VT_BOOL, 0};
    description.MembersListCount = 1;
    if (length < full) {
        std::memcpy(pData, &description, sizeof(description));
        SetReturned(pIrp, sizeof(description));
        return STATUS_SUCCESS;
    }
    if (volume) {
        VOLUME_SUPPORT reply{};
        reply.Description = description;
        // Each of the two ranges is 0 to 100 in steps of 1.
        reply.Header = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(reply.Ranges), 2,
                        KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
        for (KSPROPERTY_STEPPING_LONG& range : reply.Ranges) {
            range.SteppingDelta = 1;
            range.Bounds.Signed.SignedMinimum = 0;
            range.Bounds.Signed.SignedMaximum = 100;
        }
        std::memcpy(pData, &reply, sizeof(reply));
    } else {
        MUTE_SUPPORT reply{};
        reply.Description = description;
        // Value stays 0 from the value initialisation; the uniform flag marks the one entry as
        // applying to every channel.
        reply.Header = {
            KSPROPERTY_MEMBER_VALUES, sizeof(reply.Value), 2,
            KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL | KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM};
        std::memcpy(pData, &reply, sizeof(reply));
    }
    SetReturned(pIrp, full);
    return STATUS_SUCCESS;
}

constexpr KSPROPERTY_ITEM ChannelItem(ULONG id) {
    // Get and set need a channel request and a ULONG value; basic support is answered by
    // OnBasicSupportWaveInProperty, and no default values are given.
    return KSPROPERTY_ITEM{id,
                           OnGetWaveInProperty,
                           sizeof(KSNODEPROPERTY_AUDIO_CHANNEL),
                           sizeof(ULONG),
                           OnSetWaveInProperty,
                           nullptr,
                           0,
                           nullptr,
                           OnBasicSupportWaveInProperty,
                           0};
}

// A get-only item on a plain node request, with no set or basic support.
constexpr KSPROPERTY_ITEM kCpuResourcesItem = {KSPROPERTY_AUDIO_CPU_RESOURCES,
                                               OnGetCpuResources,
                                               sizeof(KSNODEPROPERTY),
                                               sizeof(ULONG),
                                               nullptr,
                                               nullptr,
                                               0,
                                               nullptr,
                                               nullptr,
                                               0};

// Each node exposes the CPU-resources item beside its own channel item.
constexpr KSPROPERTY_ITEM kVolumeItems[] = {ChannelItem(KSPROPERTY_AUDIO_VOLUMELEVEL), kCpuResourcesItem};
constexpr KSPROPERTY_ITEM kMuteItems[] = {ChannelItem(KSPROPERTY_AUDIO_MUTE), kCpuResourcesItem};

constexpr KSPROPERTY_SET kVolumeSets[] = {KsPropertySet(&KSPROPSETID_Audio, kVolumeItems)};
constexpr KSPROPERTY_SET kMuteSets[] = {KsPropertySet(&KSPROPSETID_Audio, kMuteItems)};

}  // namespace

// Both tables hold one audio property set; they differ only in the channel item.
const KSAUTOMATION_TABLE g_VolumeNodeAutomation = KsAutomationTable(kVolumeSets);
const KSAUTOMATION_TABLE g_MuteNodeAutomation = KsAutomationTable(kMuteSets);
