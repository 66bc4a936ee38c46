// The frames the device host and its clients exchange over the host's socket. Every frame is a
// 16-byte header (payload length, operation, tag) and a payload of one fixed shape for requests and
// one for replies, all little-endian. The host parses what a client sends with ParseRequest, which
// checks every length against the bytes present and against the limits below before anything is
// used: a client is never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/kernel/NtStatus.h"

namespace kv::ipc {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 16;
// The largest payload either side accepts; a header that announces more ends the connection.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;
// The largest property request or pin connection a client may send.
inline constexpr std::uint32_t kMaxInput = 64u * 1024;
// The largest property value buffer a client may send or ask for.
inline constexpr std::uint32_t kMaxValue = kMaxPayload - 64u * 1024 - 4096;
// The longest filter path or device name.
inline constexpr std::uint32_t kMaxText = 4096;

enum class Op : std::uint32_t {
    Hello = 1,       // version; the reply's text lists the devices the host serves, one a line
    Enumerate = 2,   // optional category; the reply's bytes are the filter interfaces
    OpenFilter = 3,  // text = interface path; the reply's handle is the filter
    Close = 4,       // handle
    Property = 5,    // handle, input = the property request, value = the caller's value buffer
    CreatePin = 6,   // handle = filter, access, input = KSPIN_CONNECT and format
    Status = 7,      // the reply's text is the host's state as JSON
    // handle = pin; the frame carries a memfd (the pin's ring of client buffers) that the host maps
    MapRing = 8,
    // handle = pin, input = stream headers whose Data fields are offsets into the pin's ring; the
    // reply comes when the request completes (other replies may come first) with the headers back
    ReadStream = 9,
};
inline constexpr std::uint32_t kLastOp = 9;
// The largest ring a client may have the host map, and the most headers one read may carry.
inline constexpr std::uint64_t kMaxRing = 512ull << 20;
inline constexpr std::uint32_t kMaxReadHeaders = 64;
inline constexpr std::uint32_t kMaxHeaderSize = 4096;

struct FrameHeader {
    std::uint32_t length = 0;  // payload bytes after the header
    Op op = Op::Hello;
    std::uint64_t tag = 0;  // chosen by the client, echoed by the reply
};

struct Request {
    Op op = Op::Hello;
    std::uint64_t tag = 0;
    std::uint64_t handle = 0;
    std::uint32_t access = 0;
    std::uint32_t version = 0;
    std::optional<GUID> category;
    std::string text;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> value;
};

struct Reply {
    Op op = Op::Hello;
    std::uint64_t tag = 0;
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t returned = 0;
    std::uint64_t handle = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

// A whole frame, header included.
std::vector<std::uint8_t> EncodeRequest(const Request& request);
std::vector<std::uint8_t> EncodeReply(const Reply& reply);

// The header of a frame: false (with `why`) when the operation is unknown or the length is beyond
// kMaxPayload.
bool ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes, FrameHeader& header,
                      std::string& why);
// The payload of a request whose header was accepted: every field within the payload, within its
// limit, and no byte left over; the fields the operation needs present.
bool ParseRequest(const FrameHeader& header, std::span<const std::uint8_t> payload, Request& request,
                  std::string& why);
bool ParseReply(const FrameHeader& header, std::span<const std::uint8_t> payload, Reply& reply,
                std::string& why);

// A filter interface as the Enumerate reply carries it.
struct WireInterface {
    std::string path;
    GUID category{};
    std::string reference;
    std::string deviceInstance;
};
std::vector<std::uint8_t> EncodeInterfaces(const std::vector<WireInterface>& interfaces);
bool ParseInterfaces(std::span<const std::uint8_t> bytes, std::vector<WireInterface>& interfaces);

}  // namespace kv::ipc
