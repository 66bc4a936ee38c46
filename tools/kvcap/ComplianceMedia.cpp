// The compliance groups of the audio nodes and the encoder settings: volume and mute on every node
// that carries them (request and buffer lengths, basic support, range ends, channels outside the
// node), and the compression and encoder parameters read back through the custom items sharing
// their settings.
#include <cstring>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsStandardAudioSets.h"
#include "platform/ks/KsStandardEncoderSets.h"
#include "tools/kvcap/ComplianceRequests.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// NodeWith stops after probing nodes 0 to 15.
constexpr ULONG kMaxNodes = 16;
// This is the full size of a request with its channel. A request cut short is expected to report
// exactly this size back.
constexpr ULONG kChannelRequest = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL);

// A length below the struct size truncates the request; sizeof(KSP_NODE) drops the channel. A
// larger length pads with zeros. The topology flag is added to every request.
std::vector<std::uint8_t> NodeRequest(ULONG id, ULONG flags, ULONG node, LONG channel,
                                      ULONG length = kChannelRequest) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property = KSPROPERTY{KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    std::vector<std::uint8_t> bytes(length);
    std::memcpy(bytes.data(), &request, std::min<std::size_t>(length, sizeof(request)));
    return bytes;
}

// The 4-byte host-order payload given to sets, and compared by WordOf.
std::vector<std::uint8_t> Word(ULONG value) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Gives 0 when fewer than 4 bytes came back, so a failed get compares as value 0.
ULONG WordOf(const Answer& answer) {
    ULONG value = 0;
    if (answer.bytes.size() >= 4) {
        std::memcpy(&value, answer.bytes.data(), 4);
    }
    return value;
}

// The node of `filter` whose table carries item `id`; nothing when none does.
std::optional<ULONG> NodeWith(const PropFilter& filter, ULONG id) {
    // Each node is probed with a support request on channel 0 and a zero-length buffer.
    for (ULONG node = 0; node < kMaxNodes; ++node) {
        const Answer probe = AskWith(filter.handle, NodeRequest(id, kSupport, node, 0), 0);
        // This status ends the search at once, and no node of the filter is checked for this item.
        if (probe.status == STATUS_INVALID_DEVICE_REQUEST) {
            return std::nullopt;
        }
        // Any other status, whether success or failure, counts as the item's node. Only
        // STATUS_NOT_FOUND moves the search to the next node.
        if (probe.status != STATUS_NOT_FOUND) {
            return node;
        }
    }
    return std::nullopt;
}

// Runs every check for one item on one node. Each value it changes is set back from a get made
// beforehand.
void CheckNodeItem(GroupResult& result, const PropFilter& filter, ULONG node, ULONG id) {
    const bool volume = id == KSPROPERTY_AUDIO_VOLUMELEVEL;
    const char* name = volume ? "volume" : "mute";
    const std::string where =
        "filter " + std::to_string(filter.index) + " node " + std::to_string(node) + " " + name + ": ";
    // A request without its channel is refused with the size it needs.
    const Answer shortRequest = AskWith(filter.handle, NodeRequest(id, kGet, node, 0, sizeof(KSP_NODE)), 4);
    // A get cut to sizeof(KSP_NODE) must fail with STATUS_BUFFER_TOO_SMALL and report
    // kChannelRequest as the size it needs.
    Expect(result, shortRequest.status == STATUS_BUFFER_TOO_SMALL && shortRequest.returned == kChannelRequest,
           where + "a request without a channel answered " + StatusText(shortRequest.status));
    const std::pair<const char*, ULONG> kOps[] = {{"get", kGet}, {"set", kSet}, {"support", kSupport}};
    // Read once on channel 0. Its bytes are the payload of every set in the loop below, so those
    // sets write the value it already had.
    const Answer original = AskWith(filter.handle, NodeRequest(id, kGet, node, 0), 4);
    Expect(result, NT_SUCCESS(original.status), where + "get answered " + StatusText(original.status));
    for (const auto& [op, flags] : kOps) {
        for (const ULONG length : Lengths(4)) {
            // Sets write back what the get read.
            const Answer answer = AskWith(filter.handle, NodeRequest(id, flags, node, 0), length,
                                          flags == kSet ? original.bytes : std::vector<std::uint8_t>{});
            // Broken is given the operations the item allows (get and set) and its 4-byte value
            // size. Any non-empty text it returns is recorded as a failure for that operation and
            // length.
            const std::string broken = Broken(flags, kGet | kSet, 4, length, answer);
            Expect(result, broken.empty(),
                   where + op + " at " + std::to_string(length) + " bytes: " + broken);
        }
    }
    // Basic support: the description and its members list, at full length.
    const ULONG full = volume ? 88 : 60;
    // Asked with kLarge so the whole description fits. When fewer bytes come back, description and
    // header stay zeroed and the check fails.
    const Answer support = AskWith(filter.handle, NodeRequest(id, kSupport, node, 0), kLarge);
    KSPROPERTY_DESCRIPTION description{};
    KSPROPERTY_MEMBERSHEADER header{};
    if (support.bytes.size() >= sizeof(description) + sizeof(header)) {
        std::memcpy(&description, support.bytes.data(), sizeof(description));
        std::memcpy(&header, support.bytes.data() + sizeof(description), sizeof(header));
    }
    // The expected size, 88 for volume and 60 for mute, must match both the bytes returned and
    // DescriptionSize. There must be one members list with two members and the multichannel flag,
    // and get, set and support access.
    Expect(result,
           NT_SUCCESS(support.status) && support.returned == full && description.DescriptionSize == full &&
               description.MembersListCount == 1 && description.AccessFlags == (kGet | kSet | kSupport) &&
               header.MembersCount == 2 &&
               (header.Flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL) != 0,
           where + "basic support is not a description with one per-channel members list");
    // Values at the ends of the declared range read back on every channel; a channel the node does
    // not have is refused.
    const std::vector<ULONG> ends = volume ? std::vector<ULONG>{0, 100} : std::vector<ULONG>{0, 1};
    // Channels 0 and 1 are each saved first and restored after both ends are tried.
    for (LONG channel = 0; channel < 2; ++channel) {
        const Answer saved = AskWith(filter.handle, NodeRequest(id, kGet, node, channel), 4);
        // Volume is set to 0 and then 100; mute to 0 and then 1. Each value must read back
        // unchanged on the same channel.
        for (const ULONG end : ends) {
            AskWith(filter.handle, NodeRequest(id, kSet, node, channel), 4, Word(end));
            const Answer back = AskWith(filter.handle, NodeRequest(id, kGet, node, channel), 4);
            Expect(result, NT_SUCCESS(back.status) && WordOf(back) == end,
                   where + "channel " + std::to_string(channel) + " did not keep " + std::to_string(end));
        }
        AskWith(filter.handle, NodeRequest(id, kSet, node, channel), 4, saved.bytes);
    }
    // Setting 0 on channel -1, 8 or 0x7FFFFFFF must be refused with STATUS_INVALID_PARAMETER.
    for (const LONG outside : {-1, 8, 0x7FFFFFFF}) {
        const Answer refused = AskWith(filter.handle, NodeRequest(id, kSet, node, outside), 4, Word(0));
        Expect(result, refused.status == STATUS_INVALID_PARAMETER,
               where + "channel " + std::to_string(outside) + " answered " + StatusText(refused.status));
    }
    // The node's processing runs on the device.
    const Answer cpu = AskWith(
        filter.handle, NodeRequest(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, node, 0, sizeof(KSNODEPROPERTY)), 4);
    // The CPU-resources get is sized as a KSNODEPROPERTY, with no channel, and must read
    // KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU.
    Expect(result, NT_SUCCESS(cpu.status) && WordOf(cpu) == KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU,
           where + "CPU resources answered " + StatusText(cpu.status));
}

// Uses a 32-byte request and a 32-byte reply. The status goes out through pStatus, and the result
// is the Value field of the reply.
LONG CompressionGet(client::KsHandle handle, ULONG id, NTSTATUS* pStatus) {
    const Answer answer = Ask(handle, PROPSETID_VIDCAP_VIDEOCOMPRESSION, id, kGet, 32, 32);
    *pStatus = answer.status;
    KSPROPERTY_VIDEOCOMPRESSION_S value{};
    std::memcpy(&value, answer.bytes.data(), sizeof(value));
    return value.Value;
}
// Builds the whole structure with the value in place and sends it as the set payload. Only the
// status is returned.
NTSTATUS CompressionSet(client::KsHandle handle, ULONG id, LONG value) {
    KSPROPERTY_VIDEOCOMPRESSION_S request{};
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOCOMPRESSION, id, kSet};
    request.Value = value;
    std::vector<std::uint8_t> bytes(sizeof(request));
    std::memcpy(bytes.data(), &request, sizeof(request));
    return Ask(handle, PROPSETID_VIDCAP_VIDEOCOMPRESSION, id, kSet, 32, 32, bytes).status;
}

}  // namespace

GroupResult CheckAudioNodes(PropFilters& filters) {
    GroupResult result{"audio nodes: volume and mute per channel, basic support, CPU resources", 0, {}, {}};
    // Filters without a handle are skipped. For volume and for mute, only the first node that
    // NodeWith finds is checked.
    for (const PropFilter& filter : filters.All()) {
        if (filter.handle == client::kInvalidKsHandle) {
            continue;
        }
        for (const ULONG id : {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_AUDIO_MUTE}) {
            if (const auto node = NodeWith(filter, id)) {
                CheckNodeItem(result, filter, *node, id);
            }
        }
    }
    return result;
}

GroupResult CheckEncoderParameters(PropFilters& filters) {
    GroupResult result{"compression and encoder parameters share the encoder settings", 0, {}, {}};
    constexpr ULONG kQualityItem = KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_QUALITY;
    constexpr ULONG kGopItem = KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP;
    for (PropFilter& filter : filters.All()) {
        // Only filters that carry the compression set and have a custom set take part.
        if (!Carries(filter, PROPSETID_VIDCAP_VIDEOCOMPRESSION, 0) || !filter.set) {
            continue;
        }
        const std::string where = "filter " + std::to_string(filter.index) + ": ";
        NTSTATUS status = STATUS_SUCCESS;
        // Both compression values are saved here and written back after the checks.
        const LONG quality = CompressionGet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, &status);
        const LONG keyFrames =
            CompressionGet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, &status);
        // One way...
        Expect(result, NT_SUCCESS(CompressionSet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, 7300)),
               where + "quality set failed");
        Expect(result,
               NT_SUCCESS(CompressionSet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 45)),
               where + "key-frame rate set failed");
        // After 7300 and 45 are written through the compression set, the custom quality and GOP
        // items must read them back. These reads use a 24-byte request and a 4-byte value.
        Expect(result, WordOf(Ask(filter.handle, *filter.set, kQualityItem, kGet, 24, 4)) == 7300,
               where + "the custom quality item does not read the compression quality");
        Expect(result, WordOf(Ask(filter.handle, *filter.set, kGopItem, kGet, 24, 4)) == 45,
               where + "the custom GOP item does not read the key-frame rate");
        // ... and the other.
        Ask(filter.handle, *filter.set, kQualityItem, kSet, 24, 4, Word(2100));
        // The reverse direction: 2100 written through the custom quality item must be read by the
        // compression quality get.
        Expect(result, CompressionGet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, &status) == 2100,
               where + "the compression quality does not read the custom quality item");
        // The key-frame rate is restored as well, because 45 was written to it above.
        CompressionSet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, quality);
        CompressionSet(filter.handle, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, keyFrames);
    }
    // The encoder filter's parameters, where the device has one.
    for (PropFilter& filter : filters.All()) {
        // A filter is checked only when it carries all three encoder parameters.
        if (!Carries(filter, ENCAPIPARAM_BITRATE, 0) || !Carries(filter, ENCAPIPARAM_BITRATE_MODE, 0) ||
            !Carries(filter, ENCAPIPARAM_PEAK_BITRATE, 0)) {
            continue;
        }
        const std::string where = "filter " + std::to_string(filter.index) + ": ";
        // Bit rate and mode are saved here and written back after the check, rate before mode.
        const ULONG rate = WordOf(Ask(filter.handle, ENCAPIPARAM_BITRATE, 0, kGet, 24, 4));
        const ULONG mode = WordOf(Ask(filter.handle, ENCAPIPARAM_BITRATE_MODE, 0, kGet, 24, 4));
        Ask(filter.handle, ENCAPIPARAM_BITRATE_MODE, 0, kSet, 24, 4, Word(1));
        Ask(filter.handle, ENCAPIPARAM_BITRATE, 0, kSet, 24, 4, Word(8000000));
        // With mode 1 and a bit rate of 8000000, the peak must read 8800000, which is 800000 above
        // the rate.
        Expect(result, WordOf(Ask(filter.handle, ENCAPIPARAM_PEAK_BITRATE, 0, kGet, 24, 4)) == 8800000,
               where + "the peak does not follow a bit rate of 8000000 in mode 1");
        Ask(filter.handle, ENCAPIPARAM_BITRATE, 0, kSet, 24, 4, Word(rate));
        Ask(filter.handle, ENCAPIPARAM_BITRATE_MODE, 0, kSet, 24, 4, Word(mode));
    }
    return result;
}

}  // namespace kvcap
