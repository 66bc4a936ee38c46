// The standard controls kvcap ctl knows by name: the ProcAmp picture controls and the decoder
// standard, each with the property set and item that carries it, and the standard names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"

namespace kvcap {

enum class ControlKind {
    ProcAmp,    // KSPROPERTY_VIDEOPROCAMP_S, a value with a declared range
    Standard,   // KSPROPERTY_VIDEODECODER_S, one standard bit by name
    Input,      // the crossbar's video route; the value is the input's connector type
    Frequency,  // the tuner's frequency in Hz: set through FREQUENCY, read through STATUS
};

struct Control {
    const char* name;
    ControlKind kind;
    const GUID* set;
    ULONG id;
};

// Every control by name, in listing order.
const std::vector<Control>& Controls();
const Control* FindControl(const std::string& name);

// Analog standards: bit <-> name ("NTSC-M", "PAL-B", ...).
std::string StandardName(ULONG standard);
std::optional<ULONG> ParseStandard(const std::string& name);
// The names of the standard bits in `mask`, joined with ",".
std::string StandardNames(ULONG mask);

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

// The declared range of a ProcAmp control as basic support reports it.
struct DeclaredRange {
    LONG minimum = 0;
    LONG maximum = 0;
    ULONG step = 0;
    std::optional<LONG> defaultValue;
};
std::optional<DeclaredRange> ReadDeclaredRange(kv::ks::client::KsHandle handle, const Control& control);

// Reads a control's value; STATUS of the request. Setting an input routes the first crossbar input
// of that connector type to the video output (STATUS_NOT_FOUND when there is none).
NTSTATUS GetControl(kv::ks::client::KsHandle handle, const Control& control, LONG* pValue);
NTSTATUS SetControl(kv::ks::client::KsHandle handle, const Control& control, LONG value);

}  // namespace kvcap
