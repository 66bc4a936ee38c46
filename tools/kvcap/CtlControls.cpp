/*
 * Maps the ctl command's control names to kernel-streaming properties and reads and writes them. A
 * static table gives each control a kind, a property set and an item, plus a custom item for the
 * two Encoder entries. Name lookups convert between standard or connector names and their numeric
 * values. RouteOf picks the first open filter that answers a control. GetControl and SetControl
 * then dispatch by kind, either to struct-shaped requests built by SendStruct or to the
 * media-control helpers. ReadDeclaredRange turns a basic-support reply into bounds, step, value
 * list and default.
 */
#include "tools/kvcap/CtlControls.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsStandardAudioSets.h"
#include "platform/ks/KsStandardEncoderSets.h"
#include "platform/ks/KsStandardPinlessSets.h"
#include "platform/ks/KsStandardSets.h"
#include "tools/kvcap/CommandText.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// Each standard name maps to one bit. The same table serves single values (StandardName,
// ParseStandard) and masks (StandardNames).
struct StandardEntry {
    ULONG bit;
    const char* name;
};

constexpr StandardEntry kStandards[] = {
    {0x00000001, "NTSC-M"},   {0x00000002, "NTSC-M-J"}, {0x00000004, "NTSC-433"}, {0x00000010, "PAL-B"},
    {0x00000020, "PAL-D"},    {0x00000040, "PAL-G"},    {0x00000080, "PAL-H"},    {0x00000100, "PAL-I"},
    {0x00000200, "PAL-M"},    {0x00000400, "PAL-N"},    {0x00000800, "PAL-60"},   {0x00001000, "SECAM-B"},
    {0x00002000, "SECAM-D"},  {0x00004000, "SECAM-G"},  {0x00008000, "SECAM-H"},  {0x00010000, "SECAM-K"},
    {0x00020000, "SECAM-K1"}, {0x00040000, "SECAM-L"},  {0x00080000, "SECAM-L1"}, {0x00100000, "PAL-N-COMBO"},
};

struct ConnectorEntry {
    ULONG type;
    const char* name;
};

// Connector names match case-sensitively, unlike standard names, which are upper-cased before
// comparing.
constexpr ConnectorEntry kConnectors[] = {
    {PhysConn_Video_Tuner, "tuner"},
    {PhysConn_Video_Composite, "composite"},
    {PhysConn_Video_SVideo, "svideo"},
    {PhysConn_Video_RGB, "rgb"},
    {PhysConn_Video_YRYBY, "component"},
    {PhysConn_Video_SerialDigital, "serial-digital"},
    {PhysConn_Video_ParallelDigital, "parallel-digital"},
};

// Casting to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

template <typename T>
T FromBytes(const std::vector<std::uint8_t>& bytes) {
    // Zero-initialised, and copies only the bytes available, so a short buffer leaves the trailing
    // fields zero instead of reading past the vector.
    T value{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
    return value;
}

}  // namespace

// Built once, on first use. FindControl and RouteOf work with references into this static,
// unchanging vector, so pointers into it stay valid.
const std::vector<Control>& Controls() {
    static const std::vector<Control> controls = {
        {"brightness", ControlKind::ProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP,
         KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
        {"contrast", ControlKind::ProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST},
        {"hue", ControlKind::ProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE},
        {"saturation", ControlKind::ProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP,
         KSPROPERTY_VIDEOPROCAMP_SATURATION},
        {"sharpness", ControlKind::ProcAmp, &PROPSETID_VIDCAP_VIDEOPROCAMP,
         KSPROPERTY_VIDEOPROCAMP_SHARPNESS},
        {"standard", ControlKind::Standard, &PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD},
        {"input", ControlKind::Input, &PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE},
        {"frequency", ControlKind::Frequency, &PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY},
        {"volume", ControlKind::AudioNode, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL},
        {"mute", ControlKind::AudioNode, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE},
        {"keyframe_rate", ControlKind::Compression, &PROPSETID_VIDCAP_VIDEOCOMPRESSION,
         KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE},
        {"quality", ControlKind::Compression, &PROPSETID_VIDCAP_VIDEOCOMPRESSION,
         KSPROPERTY_VIDEOCOMPRESSION_QUALITY},
        {"bitrate", ControlKind::Encoder, &ENCAPIPARAM_BITRATE, ENCAPIPARAM_ITEM,
         KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BIT_RATE},
        {"bitrate_mode", ControlKind::Encoder, &ENCAPIPARAM_BITRATE_MODE, ENCAPIPARAM_ITEM,
         KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BIT_RATE_MODE},
    };
    return controls;
}

// Exact, case-sensitive match on the table name; nullptr when there is no match.
const Control* FindControl(const std::string& name) {
    for (const Control& control : Controls()) {
        if (name == control.name) {
            return &control;
        }
    }
    return nullptr;
}

// Only a single listed bit has a name. A value with two bits set, such as 0x00000003, falls
// through to hex.
std::string StandardName(ULONG standard) {
    for (const StandardEntry& entry : kStandards) {
        if (entry.bit == standard) {
            return entry.name;
        }
    }
    // 16 bytes hold "0x", eight hex digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(standard));
    return text;
}

std::optional<ULONG> ParseStandard(const std::string& name) {
    // Every table name is upper-case, so upper-casing the input accepts any casing, such as
    // "pal-b".
    const std::string wanted = Upper(name);
    for (const StandardEntry& entry : kStandards) {
        if (wanted == entry.name) {
            return entry.bit;
        }
    }
    return std::nullopt;
}

// Names come out in table order, joined by commas; a mask with no known bit gives an empty string.
std::string StandardNames(ULONG mask) {
    std::string names;
    for (const StandardEntry& entry : kStandards) {
        if ((mask & entry.bit) != 0) {
            names += (names.empty() ? "" : ",") + std::string(entry.name);
        }
    }
    return names;
}

// Standards and inputs parse by name. Every other kind is a number, with Parse given a limit of
// 0x7FFFFFFF, except frequency, which is allowed the full 32-bit range and kept in the LONG bit
// for bit. SetFrequency casts it back to ULONG.
Outcome ParseControlValue(const Control& control, const std::string& text, LONG& value) {
    const std::string name = control.name;
    if (control.kind == ControlKind::Standard) {
        const auto standard = ParseStandard(text);
        if (!standard) {
            return Outcome::Usage(name + "=" + text + ": not a standard name (NTSC-M, PAL-B, ...)");
        }
        value = static_cast<LONG>(*standard);
        return Outcome::Success();
    }
    if (control.kind == ControlKind::Input) {
        const auto connector = ParseConnector(text);
        if (!connector) {
            return Outcome::Usage(name + "=" + text +
                                  ": not a connector name (composite, svideo, tuner, ...)");
        }
        value = static_cast<LONG>(*connector);
        return Outcome::Success();
    }
    unsigned long parsed = 0;
    Outcome failure;
    const unsigned long maximum = control.kind == ControlKind::Frequency ? 0xFFFFFFFFul : 0x7FFFFFFFul;
    if (!Parse(control.name, text, maximum, parsed, failure)) {
        return failure;
    }
    value = static_cast<LONG>(parsed);
    return Outcome::Success();
}

std::string ConnectorName(ULONG pinType) {
    for (const ConnectorEntry& entry : kConnectors) {
        if (entry.type == pinType) {
            return entry.name;
        }
    }
    return "connector " + std::to_string(pinType);
}

std::optional<ULONG> ParseConnector(const std::string& name) {
    for (const ConnectorEntry& entry : kConnectors) {
        if (name == entry.name) {
            return entry.type;
        }
    }
    return std::nullopt;
}

// Request and reply buffers have the same size, at least one KSPROPERTY. The reply starts as a
// copy of the request, so fields the driver does not write read back as the request's own values.
StructReply SendStruct(client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG length,
                       const std::vector<std::uint8_t>& tail) {
    std::vector<std::uint8_t> request(std::max<ULONG>(length, sizeof(KSPROPERTY)));
    const KSPROPERTY property{set, id, flags};
    std::memcpy(request.data(), &property, sizeof(property));
    // A tail longer than the room after the header is cut off; a shorter one leaves zeros.
    if (const std::size_t given = std::min(tail.size(), request.size() - sizeof(property)); given != 0) {
        std::memcpy(request.data() + sizeof(property), tail.data(), given);
    }
    StructReply reply;
    reply.bytes = request;
    reply.status = client::KsSynchronousDeviceControl(
        handle, IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()), reply.bytes.data(),
        static_cast<ULONG>(reply.bytes.size()), &reply.returned);
    return reply;
}

// Filters are tried in list order, and the first one that answers wins. Media kinds ask
// AnswersMediaControl; the rest send a set-support request on the control's own set.
std::optional<ControlRoute> RouteOf(std::vector<PropFilter>& filters, const Control& control) {
    for (const PropFilter& filter : filters) {
        if (filter.handle == client::kInvalidKsHandle) {
            continue;
        }
        ControlRoute route{filter.index, filter.handle, std::nullopt, std::nullopt};
        const bool answers = control.kind == ControlKind::Compression ||
                                     control.kind == ControlKind::Encoder ||
                                     control.kind == ControlKind::AudioNode
                                 ? AnswersMediaControl(route, control)
                                 : NT_SUCCESS(SendProperty(filter.handle, *control.set, control.id,
                                                           KSPROPERTY_TYPE_SETSUPPORT, 0)
                                                  .status);
        if (answers) {
            return route;
        }
    }
    // Without an encoder filter its parameters are reached through the custom items sharing them.
    if (control.customId == 0) {
        return std::nullopt;
    }
    for (const PropFilter& filter : filters) {
        if (filter.handle != client::kInvalidKsHandle && filter.set &&
            SendProperty(filter.handle, *filter.set, control.customId, KSPROPERTY_TYPE_BASICSUPPORT, 0)
                    .status != STATUS_NOT_FOUND) {
            // The route keeps the filter's set, so later requests can address the custom item
            // there.
            return ControlRoute{filter.index, filter.handle, std::nullopt, filter.set};
        }
    }
    return std::nullopt;
}

std::optional<DeclaredRange> ReadDeclaredRange(client::KsHandle handle, const Control& control) {
    // Wraps a bare handle in a route with filter index 0 and no node or set.
    return ReadDeclaredRange(ControlRoute{0, handle, std::nullopt, std::nullopt}, control);
}

std::optional<DeclaredRange> ReadDeclaredRange(const ControlRoute& route, const Control& control) {
    // Only proc-amp, encoder and audio-node controls are asked; every other kind gets nullopt
    // without a request.
    if (control.kind != ControlKind::ProcAmp && control.kind != ControlKind::Encoder &&
        control.kind != ControlKind::AudioNode) {
        return std::nullopt;
    }
    // The request is the item's request; the reply is a description and its members lists.
    std::vector<std::uint8_t> request = SupportRequest(route, control);
    // A fixed 1024-byte reply buffer. A failed request, or a reply shorter than a description,
    // yields no range.
    std::vector<std::uint8_t> reply(1024);
    ULONG returned = 0;
    if (!NT_SUCCESS(client::KsSynchronousDeviceControl(route.handle, IOCTL_KS_PROPERTY, request.data(),
                                                       static_cast<ULONG>(request.size()), reply.data(),
                                                       static_cast<ULONG>(reply.size()), &returned)) ||
        returned < sizeof(KSPROPERTY_DESCRIPTION)) {
        return std::nullopt;
    }
    // Trimming to `returned` makes the bounds checks below reject member lists that claim more
    // bytes than the driver wrote.
    reply.resize(returned);
    const auto description = FromBytes<KSPROPERTY_DESCRIPTION>(reply);
    DeclaredRange range;
    bool found = false;
    std::size_t at = sizeof(KSPROPERTY_DESCRIPTION);
    // Walks entries of one header followed by its members. Either bounds check ends the walk
    // instead of reading past the reply, and whatever was found so far is kept.
    for (ULONG i = 0; i < description.MembersListCount; ++i) {
        if (at + sizeof(KSPROPERTY_MEMBERSHEADER) > reply.size()) {
            break;
        }
        KSPROPERTY_MEMBERSHEADER header{};
        std::memcpy(&header, reply.data() + at, sizeof(header));
        at += sizeof(header);
        if (header.MembersSize > reply.size() - at) {
            break;
        }
        // A stepped range sets bounds and step. A later stepped range or value list overwrites the
        // bounds set earlier.
        if (header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES &&
            header.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
            KSPROPERTY_STEPPING_LONG stepping{};
            std::memcpy(&stepping, reply.data() + at, sizeof(stepping));
            range.minimum = stepping.Bounds.Signed.SignedMinimum;
            range.maximum = stepping.Bounds.Signed.SignedMaximum;
            range.step = stepping.SteppingDelta;
            found = true;
        } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
                   (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0 &&
                   header.MembersSize >= sizeof(LONG)) {
            LONG value = 0;
            std::memcpy(&value, reply.data() + at, sizeof(value));
            range.defaultValue = value;
        } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES && header.Flags == 0 &&
                   header.MembersSize >= sizeof(LONG)) {
            for (std::size_t offset = 0; offset + sizeof(LONG) <= header.MembersSize;
                 offset += sizeof(LONG)) {
                LONG value = 0;
                std::memcpy(&value, reply.data() + at + offset, sizeof(value));
                range.values.push_back(value);
            }
            if (!range.values.empty()) {
                range.minimum = *std::min_element(range.values.begin(), range.values.end());
                range.maximum = *std::max_element(range.values.begin(), range.values.end());
                found = true;
            }
        }
        at += header.MembersSize;
    }
    // A default alone yields nullopt; the result needs a stepped range or a nonempty value list.
    return found ? std::optional<DeclaredRange>(range) : std::nullopt;
}

namespace {

template <typename T>
std::vector<std::uint8_t> TailOf(const T& value) {
    // Copies the struct's bytes after its KSPROPERTY header; SendStruct writes its own header in
    // front of them.
    std::vector<std::uint8_t> bytes(sizeof(T) - sizeof(KSPROPERTY));
    std::memcpy(bytes.data(), reinterpret_cast<const std::uint8_t*>(&value) + sizeof(KSPROPERTY),
                bytes.size());
    return bytes;
}

// The connector type of crossbar input `index`; 0 when the crossbar does not answer.
ULONG InputConnector(client::KsHandle handle, ULONG index) {
    // Only direction and index matter in the request; PinType is read from the reply.
    KSPROPERTY_CROSSBAR_PININFO_S request{};
    request.Direction = KSPIN_DATAFLOW_IN;
    request.Index = index;
    request.PinType = 0;
    const StructReply reply = SendStruct(handle, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO,
                                         KSPROPERTY_TYPE_GET, sizeof(request), TailOf(request));
    return NT_SUCCESS(reply.status) ? FromBytes<KSPROPERTY_CROSSBAR_PININFO_S>(reply.bytes).PinType : 0;
}

// Reads the route, then turns its input index into a connector type with a second request. If that
// lookup fails, the value becomes 0 while the returned status is still the route read's success.
NTSTATUS GetInput(client::KsHandle handle, LONG* pValue) {
    const StructReply reply = SendStruct(handle, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
                                         KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    if (NT_SUCCESS(reply.status)) {
        *pValue = static_cast<LONG>(
            InputConnector(handle, FromBytes<KSPROPERTY_CROSSBAR_ROUTE_S>(reply.bytes).IndexInputPin));
    }
    return reply.status;
}

// Scans at most 64 crossbar inputs for the first whose type matches and routes it to output pin 0.
// Returns STATUS_NOT_FOUND when no input matches.
NTSTATUS SetInput(client::KsHandle handle, ULONG connector) {
    const StructReply caps = SendStruct(handle, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS,
                                        KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
    if (!NT_SUCCESS(caps.status)) {
        return caps.status;
    }
    const ULONG inputs = FromBytes<KSPROPERTY_CROSSBAR_CAPS_S>(caps.bytes).NumberOfInputs;
    for (ULONG index = 0; index < inputs && index < 64; ++index) {
        if (InputConnector(handle, index) != connector) {
            continue;
        }
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = index;
        route.IndexOutputPin = 0;
        return SendStruct(handle, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET,
                          sizeof(route), TailOf(route))
            .status;
    }
    return STATUS_NOT_FOUND;
}

NTSTATUS GetFrequency(client::KsHandle handle, LONG* pValue) {
    // The current frequency is read from the tuner status item, not from the frequency item that
    // SetFrequency writes.
    const StructReply reply = SendStruct(handle, PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS,
                                         KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_TUNER_STATUS_S));
    if (NT_SUCCESS(reply.status)) {
        *pValue = static_cast<LONG>(FromBytes<KSPROPERTY_TUNER_STATUS_S>(reply.bytes).CurrentFrequency);
    }
    return reply.status;
}

NTSTATUS SetFrequency(client::KsHandle handle, ULONG hertz) {
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    frequency.Frequency = hertz;
    return SendStruct(handle, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET,
                      sizeof(frequency), TailOf(frequency))
        .status;
}

}  // namespace

// Media kinds go to the media helpers, and input and frequency to their own helpers. Proc-amp and
// decoder standard share one path that differs only in struct size and in the type of Value.
NTSTATUS GetControl(const ControlRoute& route, const Control& control, LONG* pValue) {
    const client::KsHandle handle = route.handle;
    if (control.kind == ControlKind::Compression || control.kind == ControlKind::Encoder ||
        control.kind == ControlKind::AudioNode) {
        return GetMediaControl(route, control, pValue);
    }
    if (control.kind == ControlKind::Input) {
        return GetInput(handle, pValue);
    }
    if (control.kind == ControlKind::Frequency) {
        return GetFrequency(handle, pValue);
    }
    const ULONG length = control.kind == ControlKind::ProcAmp ? sizeof(KSPROPERTY_VIDEOPROCAMP_S)
                                                              : sizeof(KSPROPERTY_VIDEODECODER_S);
    const StructReply reply = SendStruct(handle, *control.set, control.id, KSPROPERTY_TYPE_GET, length);
    if (NT_SUCCESS(reply.status)) {
        *pValue = control.kind == ControlKind::ProcAmp
                      ? FromBytes<KSPROPERTY_VIDEOPROCAMP_S>(reply.bytes).Value
                      : static_cast<LONG>(FromBytes<KSPROPERTY_VIDEODECODER_S>(reply.bytes).Value);
    }
    return reply.status;
}

NTSTATUS SetControl(const ControlRoute& route, const Control& control, LONG value) {
    const client::KsHandle handle = route.handle;
    if (control.kind == ControlKind::Compression || control.kind == ControlKind::Encoder ||
        control.kind == ControlKind::AudioNode) {
        return SetMediaControl(route, control, value);
    }
    if (control.kind == ControlKind::Input) {
        return SetInput(handle, static_cast<ULONG>(value));
    }
    if (control.kind == ControlKind::Frequency) {
        return SetFrequency(handle, static_cast<ULONG>(value));
    }
    // The value goes right after the KSPROPERTY header, where Value sits in both the proc-amp and
    // the decoder struct. The rest of the struct stays zero, including the proc-amp Flags.
    std::vector<std::uint8_t> tail(sizeof(value));
    std::memcpy(tail.data(), &value, sizeof(value));
    const ULONG length = control.kind == ControlKind::ProcAmp ? sizeof(KSPROPERTY_VIDEOPROCAMP_S)
                                                              : sizeof(KSPROPERTY_VIDEODECODER_S);
    return SendStruct(handle, *control.set, control.id, KSPROPERTY_TYPE_SET, length, tail).status;
}

}  // namespace kvcap
