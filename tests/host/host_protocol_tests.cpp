// The host's frame parser: what a client may send and what it may not.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "platform/ipc/WireProtocol.h"

namespace {

using namespace kv::ipc;

// Refuses a frame shorter than kFrameHeaderSize before taking the header span, because
// first<kFrameHeaderSize>() needs that many bytes. ParseRequest then gets the parsed header and
// only the bytes after it, so a request parses only when both steps succeed, and why holds the
// reason from the step that failed.
bool Parse(const std::vector<std::uint8_t>& frame, Request& request, std::string& why) {
    FrameHeader header;
    if (frame.size() < kFrameHeaderSize ||
        !ParseFrameHeader(std::span(frame).first<kFrameHeaderSize>(), header, why)) {
        return false;
    }
    return ParseRequest(header, std::span(frame).subspan(kFrameHeaderSize), request, why);
}

// Writes value little-endian, low byte first: 99 at offset 4 sets byte 4 to 0x63 and bytes 5 to 7
// to zero. There is no bounds check, so at + 4 must not exceed the frame's size.
void PutU32(std::vector<std::uint8_t>& frame, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        frame[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Input and value are non-empty so their length fields are not zero, while text stays empty, which
// the offsets listed above BrokenFrame rely on.
Request PropertyRequest() {
    Request request;
    request.op = Op::Property;
    request.tag = 77;
    request.handle = 5;
    request.input.assign(24, 0xAB);
    request.value.assign(4, 0x01);
    return request;
}

TEST(HostProtocol, RequestsSurviveTheirEncoding) {
    Request open;
    open.op = Op::OpenFilter;
    open.text = "\\\\?\\usb#vid_7e31&pid_6522#x#{guid}\\global";
    open.category = MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
    // PropertyRequest carries no category and open carries one, so both sides of the presence
    // check are covered; only presence is compared, not the GUID.
    for (const Request& sent : {PropertyRequest(), open}) {
        Request got;
        std::string why;
        ASSERT_TRUE(Parse(EncodeRequest(sent), got, why)) << why;
        EXPECT_EQ(got.op, sent.op);
        EXPECT_EQ(got.tag, sent.tag);
        EXPECT_EQ(got.handle, sent.handle);
        EXPECT_EQ(got.text, sent.text);
        EXPECT_EQ(got.input, sent.input);
        EXPECT_EQ(got.value, sent.value);
        EXPECT_EQ(got.category.has_value(), sent.category.has_value());
    }
}

// Offsets into an encoded property request: header 16, handle 8, access 4, version 4, category
// flag 1 and GUID 16, then the text length at 49, the input length at 53 (text empty).
struct BrokenFrame {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
};

TEST(HostProtocol, EveryLengthIsCheckedBeforeUse) {
    // Each damage changes one thing in a valid encoding: PutU32 at 0 rewrites the header's payload
    // length and at 4 its operation. Writing the whole frame size as the payload length claims 16
    // bytes more than follow the header.
    const BrokenFrame cases[] = {
        {"unknown operation", [](auto& f) { PutU32(f, 4, 99); }},
        {"operation zero", [](auto& f) { PutU32(f, 4, 0); }},
        {"payload beyond the limit", [](auto& f) { PutU32(f, 0, kMaxPayload + 1); }},
        {"payload shorter than the header says",
         [](auto& f) { PutU32(f, 0, static_cast<std::uint32_t>(f.size())); }},
        {"payload cut", [](auto& f) { f.pop_back(); }},
        {"byte after the last field",
         [](auto& f) {
             f.push_back(0);
             // The length is updated to cover the extra byte, so the header agrees with the frame
             // and the refusal has to come from the trailing byte itself.
             PutU32(f, 0, static_cast<std::uint32_t>(f.size() - kFrameHeaderSize));
         }},
        {"text length past the payload", [](auto& f) { PutU32(f, 49, 1000); }},
        {"text length beyond its limit", [](auto& f) { PutU32(f, 49, kMaxText + 1); }},
        {"input length past the payload", [](auto& f) { PutU32(f, 53, 0xFFFFFFFF); }},
        {"category flag 2", [](auto& f) { f[32] = 2; }},
        {"property on handle 0", [](auto& f) { std::memset(f.data() + 16, 0, 8); }},
        {"header only", [](auto& f) { f.erase(f.begin() + kFrameHeaderSize, f.end()); }},
    };
    for (const BrokenFrame& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = EncodeRequest(PropertyRequest());
        c.damage(frame);
        Request got;
        std::string why;
        EXPECT_FALSE(Parse(frame, got, why));
    }
}

TEST(HostProtocol, InterfaceListsWithALyingCountAreRefused) {
    const std::vector<WireInterface> sent = {
        {"a", MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}"), "r", "d"}};
    auto bytes = EncodeInterfaces(sent);
    std::vector<WireInterface> got;
    ASSERT_TRUE(ParseInterfaces(bytes, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "a");
    // Overwrites the leading count with 0x10000000 while the bytes still hold one entry, so the
    // count claims far more entries than the buffer can hold.
    PutU32(bytes, 0, 0x10000000);
    EXPECT_FALSE(ParseInterfaces(bytes, got));
}

}  // namespace
