// The standard controls kvcap ctl knows by name: the ProcAmp picture controls, the decoder
// standard, the crossbar input, the tuner frequency, audio volume and mute, and the compression and
// encoder parameters, each with the property set and item that carries it, and the standard names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "tools/kvcap/PropRequests.h"

namespace kvcap {

enum class ControlKind {
    ProcAmp,      // KSPROPERTY_VIDEOPROCAMP_S, a value with a declared range
    Standard,     // KSPROPERTY_VIDEODECODER_S, one standard bit by name
    Input,        // the crossbar's video route; the value is the input's connector type
    Frequency,    // the tuner's frequency in Hz: set through FREQUENCY, read through STATUS
    Compression,  // KSPROPERTY_VIDEOCOMPRESSION_S of the video capture filter
    Encoder,      // an encoder parameter: a plain request and a 32-bit value
    AudioNode,    // a per-channel word of an audio filter's node (every channel on a set)
};

struct Control {
    const char* name;
    ControlKind kind;
    const GUID* set;
    ULONG id;
    // Encoder parameters: the custom item sharing the setting, for a device without an encoder
    // filter (0: none).
    ULONG customId = 0;
};

// Where a control is answered: a filter, and for audio controls the node of it; a control whose
// standard set no filter carries may go through the custom item sharing its setting.
struct ControlRoute {
    ULONG filterIndex = 0;
    kv::ks::client::KsHandle handle = kv::ks::client::kInvalidKsHandle;
    std::optional<ULONG> node;
    std::optional<GUID> customSet;
};
// The first opened filter (and node) that answers `control`; nothing when none does.
std::optional<ControlRoute> RouteOf(std::vector<PropFilter>& filters, const Control& control);

// Every control by name, in listing order.
const std::vector<Control>& Controls();
const Control* FindControl(const std::string& name);

// Analog standards: bit <-> name ("NTSC-M", "PAL-B", ...).
std::string StandardName(ULONG standard);
std::optional<ULONG> ParseStandard(const std::string& name);
// The names of the standard bits in `mask`, joined with ",".
std::string StandardNames(ULONG mask);

// The value of `control` from its text: a standard or connector by name, else a number.
Outcome ParseControlValue(const Control& control, const std::string& text, LONG& value);

// Crossbar video connector types: type <-> name ("composite", "svideo", "tuner", ...).
std::string ConnectorName(ULONG pinType);
std::optional<ULONG> ParseConnector(const std::string& name);

// One request whose request and value buffer are the same structure of `length` bytes (the
// leading KSPROPERTY filled in from set, id and flags).
struct StructReply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<std::uint8_t> bytes;  // the value buffer after the call
};
StructReply SendStruct(kv::ks::client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG length,
                       const std::vector<std::uint8_t>& tail = {});

// The declared range of a control as basic support reports it: a stepped range or a list of values.
struct DeclaredRange {
    LONG minimum = 0;
    LONG maximum = 0;
    ULONG step = 0;
    std::vector<LONG> values;  // the allowed values when the item lists them instead of a range
    std::optional<LONG> defaultValue;
};
std::optional<DeclaredRange> ReadDeclaredRange(const ControlRoute& route, const Control& control);
std::optional<DeclaredRange> ReadDeclaredRange(kv::ks::client::KsHandle handle, const Control& control);

// Reads a control's value; STATUS of the request. Setting an input routes the first crossbar input
// of that connector type to the video output (STATUS_NOT_FOUND when there is none).
NTSTATUS GetControl(const ControlRoute& route, const Control& control, LONG* pValue);
NTSTATUS SetControl(const ControlRoute& route, const Control& control, LONG value);

// The requests of the compression, encoder and audio controls (CtlMediaControls.cpp).
bool AnswersMediaControl(ControlRoute& route, const Control& control);
NTSTATUS GetMediaControl(const ControlRoute& route, const Control& control, LONG* pValue);
NTSTATUS SetMediaControl(const ControlRoute& route, const Control& control, LONG value);
// The request bytes a basic-support query of `control` sends on `route`.
std::vector<std::uint8_t> SupportRequest(const ControlRoute& route, const Control& control);

}  // namespace kvcap
