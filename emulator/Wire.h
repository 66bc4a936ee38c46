// The emulated device's view of the default control pipe: the setup packet it receives and what
// it does with the request.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::emu {

struct Setup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool DeviceToHost() const { return (requestType & 0x80) != 0; }
    // Bits 6-5: 0 standard, 1 class, 2 vendor.
    unsigned Type() const { return (requestType >> 5) & 0x03; }
    // Bits 4-0: 0 device, 1 interface, 2 endpoint.
    unsigned Recipient() const { return requestType & 0x1F; }
};

enum class Outcome {
    Ack,       // the request was carried out; `length` bytes moved in the data stage
    Stall,     // refused
    NoAnswer,  // the device never answers this request
    Gone,      // the device has left the bus
};

struct Reply {
    Outcome outcome = Outcome::Stall;
    std::size_t length = 0;

    static Reply Ack(std::size_t length = 0) { return Reply{Outcome::Ack, length}; }
    static Reply Stall() { return Reply{Outcome::Stall, 0}; }
};

// What the device sends in one service interval of a streaming IN endpoint.
enum class InStatus {
    Data,     // `length` bytes (0: nothing this interval)
    Error,    // the packet is damaged on the wire; the host keeps none of it
    Overrun,  // the device sent more than the host offered; `length` bytes arrived
    Stalled,  // the endpoint is halted
    Gone,     // the device has left the bus
};

struct InPacket {
    InStatus status = InStatus::Data;
    std::size_t length = 0;
    bool endOfMessage = true;  // bulk: a short packet ended the device's message
};

inline constexpr unsigned kTypeStandard = 0;
inline constexpr unsigned kTypeClass = 1;
inline constexpr unsigned kTypeVendor = 2;
inline constexpr unsigned kRecipientDevice = 0;
inline constexpr unsigned kRecipientInterface = 1;
inline constexpr unsigned kRecipientEndpoint = 2;

}  // namespace kv::emu
