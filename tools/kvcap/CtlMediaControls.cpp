// The requests behind the compression, encoder and audio controls of kvcap ctl: compression values
// in their structure on the video capture filter, encoder parameters as plain words (or through the
// custom item sharing the setting), and audio volume and mute on a node, one channel at a time.
#include <cstring>

#include "platform/ks/KsStandardAudioSets.h"
#include "platform/ks/KsStandardEncoderSets.h"
#include "tools/kvcap/CtlControls.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// Node ids a filter is searched through for an audio control.
constexpr ULONG kMaxNodes = 16;
// Channels a set writes when basic support does not say how many the node has.
constexpr ULONG kDefaultChannels = 2;

// Copies `size` raw bytes of a structure into a new buffer, the form every request below is sent
// in; a size of 0 gives an empty buffer.
std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), data, size);
    return bytes;
}

// Builds a one-channel node request: the control's set and item with KSPROPERTY_TYPE_TOPOLOGY
// added to `flags`, so the node id and channel after the property address one node. For example,
// flags KSPROPERTY_TYPE_GET, node 3 and channel 1 ask node 3 for channel 1's value.
std::vector<std::uint8_t> NodeRequest(const Control& control, ULONG flags, ULONG node, LONG channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property = KSPROPERTY{*control.set, control.id, flags | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    return Bytes(&request, sizeof(request));
}

// A request and a separate value buffer of `length` bytes holding `value` first.
struct WordReply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<std::uint8_t> value;
};
// The value buffer is `length` zero bytes with `value` in its first four when they fit. A length
// of 0 sends no value buffer at all, which the support queries below use to ask only whether an
// item is answered. `returned` holds the byte count the call reports.
WordReply Send(client::KsHandle handle, std::vector<std::uint8_t> request, ULONG length, ULONG value = 0) {
    WordReply reply;
    reply.value.assign(length, 0);
    if (length >= sizeof(value)) {
        std::memcpy(reply.value.data(), &value, sizeof(value));
    }
    reply.status = client::KsSynchronousDeviceControl(
        handle, IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()),
        length == 0 ? nullptr : reply.value.data(), length, &reply.returned);
    return reply;
}

// The first four bytes of the reply's value buffer as a word; 0 when the buffer is shorter than
// that.
ULONG WordOf(const WordReply& reply) {
    ULONG word = 0;
    if (reply.value.size() >= sizeof(word)) {
        std::memcpy(&word, reply.value.data(), sizeof(word));
    }
    return word;
}

// A bare KSPROPERTY with no node or instance data after it, as the encoder items and the custom
// items sharing their settings take.
std::vector<std::uint8_t> PlainRequest(const GUID& set, ULONG id, ULONG flags) {
    const KSPROPERTY property{set, id, flags};
    return Bytes(&property, sizeof(property));
}

// The channels of an audio node as its basic support declares them.
ULONG NodeChannels(const ControlRoute& route, const Control& control) {
    // Basic support answers with a description followed by a members header. The reply goes into a
    // 256-byte buffer and only those two leading structures are read. Any failure, or fewer bytes
    // returned than the two need, falls back to kDefaultChannels.
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER header;
    } support{};
    ULONG returned = 0;
    std::vector<std::uint8_t> request = NodeRequest(control, KSPROPERTY_TYPE_BASICSUPPORT, *route.node, 0);
    std::vector<std::uint8_t> reply(256);
    if (!NT_SUCCESS(client::KsSynchronousDeviceControl(route.handle, IOCTL_KS_PROPERTY, request.data(),
                                                       static_cast<ULONG>(request.size()), reply.data(),
                                                       static_cast<ULONG>(reply.size()), &returned)) ||
        returned < sizeof(support)) {
        return kDefaultChannels;
    }
    std::memcpy(&support, reply.data(), sizeof(support));
    // The member count is used only when the header is flagged multichannel and the count lies in
    // 1..64. For example, the flag with 6 members gives 6; the same header without the flag, or
    // with 0 members, gives 2.
    const bool perChannel = (support.header.Flags & KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL) != 0;
    return perChannel && support.header.MembersCount > 0 && support.header.MembersCount <= 64
               ? support.header.MembersCount
               : kDefaultChannels;
}

}  // namespace

// For audio controls this sets route.node as a side effect. Other kinds only ask, with no value
// buffer, whether the filter supports the item.
bool AnswersMediaControl(ControlRoute& route, const Control& control) {
    if (control.kind != ControlKind::AudioNode) {
        return NT_SUCCESS(
            Send(route.handle, PlainRequest(*control.set, control.id, KSPROPERTY_TYPE_SETSUPPORT), 0).status);
    }
    // Node ids 0 through 15 are tried in order, and the first that does not answer
    // STATUS_NOT_FOUND is taken, even when its status is another failure. For example, NOT_FOUND
    // on nodes 0 and 1 and any other status on node 2 routes the control to node 2.
    for (ULONG node = 0; node < kMaxNodes; ++node) {
        const NTSTATUS status =
            Send(route.handle, NodeRequest(control, KSPROPERTY_TYPE_BASICSUPPORT, node, 0), 0).status;
        if (status == STATUS_INVALID_DEVICE_REQUEST) {
            return false;  // past the filter's last node, or a filter without nodes
        }
        if (status != STATUS_NOT_FOUND) {
            route.node = node;
            return true;
        }
    }
    return false;
}

// The request matches the one GetMediaControl and SetMediaControl send on the same route. An audio
// control uses its node (0 when none was found), an encoder control its custom item when routed
// there, and a compression control its full structure.
std::vector<std::uint8_t> SupportRequest(const ControlRoute& route, const Control& control) {
    constexpr ULONG kSupport = KSPROPERTY_TYPE_BASICSUPPORT;
    switch (control.kind) {
        case ControlKind::AudioNode:
            return NodeRequest(control, kSupport, route.node.value_or(0), 0);
        case ControlKind::Encoder:
            return route.customSet ? PlainRequest(*route.customSet, control.customId, kSupport)
                                   : PlainRequest(*control.set, control.id, kSupport);
        case ControlKind::Compression: {
            KSPROPERTY_VIDEOCOMPRESSION_S request{};
            request.Property = KSPROPERTY{*control.set, control.id, kSupport};
            return Bytes(&request, sizeof(request));
        }
        default: {
            // ProcAmp: the request is the item's whole structure.
            std::vector<std::uint8_t> request(40);
            const KSPROPERTY property{*control.set, control.id, kSupport};
            std::memcpy(request.data(), &property, sizeof(property));
            return request;
        }
    }
}

// Compression values come from the structure the driver fills in, with one copy of the request
// serving as both request and value buffer. Every other kind reads a single four-byte word. pValue
// is left unchanged on failure, and an audio control reads channel 0 only.
NTSTATUS GetMediaControl(const ControlRoute& route, const Control& control, LONG* pValue) {
    WordReply reply;
    if (control.kind == ControlKind::Compression) {
        KSPROPERTY_VIDEOCOMPRESSION_S request{};
        request.Property = KSPROPERTY{*control.set, control.id, KSPROPERTY_TYPE_GET};
        const std::vector<std::uint8_t> bytes = Bytes(&request, sizeof(request));
        reply.value = bytes;
        reply.status = client::KsSynchronousDeviceControl(
            route.handle, IOCTL_KS_PROPERTY, bytes.data(), static_cast<ULONG>(bytes.size()),
            reply.value.data(), static_cast<ULONG>(reply.value.size()), &reply.returned);
        if (NT_SUCCESS(reply.status)) {
            std::memcpy(&request, reply.value.data(), sizeof(request));
            *pValue = request.Value;
        }
        return reply.status;
    }
    if (control.kind == ControlKind::AudioNode) {
        reply = Send(route.handle, NodeRequest(control, KSPROPERTY_TYPE_GET, route.node.value_or(0), 0), 4);
    } else if (route.customSet) {
        reply = Send(route.handle, PlainRequest(*route.customSet, control.customId, KSPROPERTY_TYPE_GET), 4);
    } else {
        reply = Send(route.handle, PlainRequest(*control.set, control.id, KSPROPERTY_TYPE_GET), 4);
    }
    if (NT_SUCCESS(reply.status)) {
        *pValue = static_cast<LONG>(WordOf(reply));
    }
    return reply.status;
}

NTSTATUS SetMediaControl(const ControlRoute& route, const Control& control, LONG value) {
    // Same bits as `value`, so -1 goes out as 0xFFFFFFFF.
    const auto word = static_cast<ULONG>(value);
    if (control.kind == ControlKind::Compression) {
        KSPROPERTY_VIDEOCOMPRESSION_S request{};
        request.Property = KSPROPERTY{*control.set, control.id, KSPROPERTY_TYPE_SET};
        request.Value = value;
        std::vector<std::uint8_t> bytes = Bytes(&request, sizeof(request));
        std::vector<std::uint8_t> data = bytes;
        ULONG returned = 0;
        return client::KsSynchronousDeviceControl(route.handle, IOCTL_KS_PROPERTY, bytes.data(),
                                                  static_cast<ULONG>(bytes.size()), data.data(),
                                                  static_cast<ULONG>(data.size()), &returned);
    }
    if (control.kind == ControlKind::AudioNode) {
        // A user's volume or mute is the whole node's: every channel takes it.
        const ULONG channels = NodeChannels(route, control);
        // Channels are written in order, and the first failing one ends the loop with its status;
        // the channels before it keep the new value. With six declared channels, channels 0
        // through 5 each get their own request.
        for (ULONG channel = 0; channel < channels; ++channel) {
            const NTSTATUS status = Send(route.handle,
                                         NodeRequest(control, KSPROPERTY_TYPE_SET, route.node.value_or(0),
                                                     static_cast<LONG>(channel)),
                                         4, word)
                                        .status;
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return STATUS_SUCCESS;
    }
    // A route with a custom set writes the custom item sharing the setting instead of the standard
    // encoder item.
    if (route.customSet) {
        return Send(route.handle, PlainRequest(*route.customSet, control.customId, KSPROPERTY_TYPE_SET), 4,
                    word)
            .status;
    }
    return Send(route.handle, PlainRequest(*control.set, control.id, KSPROPERTY_TYPE_SET), 4, word).status;
}

}  // namespace kvcap
