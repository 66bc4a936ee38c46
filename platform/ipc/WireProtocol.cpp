/*
 * Turns requests, replies and interface lists into little-endian byte frames and back. A Writer
 * appends fields to a byte vector, and Frame puts the 16-byte header (payload length, operation,
 * tag) in front of them. A Reader walks a span with a failure flag that sticks, so a parser reads
 * every field in order and checks Ok or AtEnd once at the end. Texts and blobs travel as a 32-bit
 * length followed by the bytes, and a GUID as 16 bytes. Each encoder and its parser must list the
 * fields in the same order, or AtEnd fails on the other side.
 */
#include "platform/ipc/WireProtocol.h"

#include <cstring>

namespace kv::ipc {

namespace {

// Appends fields least significant byte first: U32(0x01020304) pushes 04 03 02 01.
class Writer {
  public:
    void U8(std::uint8_t v) { m_bytes.push_back(v); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // The low word goes first, so the eight bytes are little-endian as a whole.
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void Raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    // A 32-bit length prefix and then the bytes, the shape Reader::Blob and Reader::Text expect.
    void Blob(std::span<const std::uint8_t> bytes) {
        U32(static_cast<std::uint32_t>(bytes.size()));
        Raw(bytes.data(), bytes.size());
    }
    void Text(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    // Sixteen bytes: Data1, then one 32-bit word with Data2 in the low half and Data3 in the high
    // half, then the 8 Data4 bytes. Reader::Guid splits the word the same way.
    void Guid(const GUID& guid) {
        U32(guid.Data1);
        U32(static_cast<std::uint32_t>(guid.Data2) | (static_cast<std::uint32_t>(guid.Data3) << 16));
        Raw(guid.Data4, sizeof(guid.Data4));
    }
    // The frame: header in front of the payload written so far.
    std::vector<std::uint8_t> Frame(Op op, std::uint64_t tag) {
        // The header is built in a second Writer so that its length field can hold the finished
        // payload size; 4 + 4 + 8 bytes make kFrameHeaderSize.
        Writer header;
        header.U32(static_cast<std::uint32_t>(m_bytes.size()));
        header.U32(static_cast<std::uint32_t>(op));
        header.U64(tag);
        header.m_bytes.insert(header.m_bytes.end(), m_bytes.begin(), m_bytes.end());
        return std::move(header.m_bytes);
    }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads fields from a span; every read checks the bytes left first, and a failed read leaves the
// reader failed.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool Ok() const { return m_ok; }
    // True only when no read failed and every byte was consumed; parsers use it to reject trailing
    // bytes.
    bool AtEnd() const { return m_ok && m_at == m_bytes.size(); }

    // Each read returns 0 once the bytes run out, and because the failure sticks, every later read
    // also returns 0.
    std::uint8_t U8() {
        std::uint8_t v = 0;
        if (Need(1)) {
            v = m_bytes[m_at++];
        }
        return v;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        if (Need(4)) {
            for (int i = 0; i < 4; ++i) {
                v |= static_cast<std::uint32_t>(m_bytes[m_at++]) << (8 * i);
            }
        }
        return v;
    }
    std::uint64_t U64() {
        const std::uint64_t low = U32();
        const std::uint64_t high = U32();
        return low | (high << 32);
    }
    void Blob(std::vector<std::uint8_t>& out, std::uint32_t limit) {
        const std::uint32_t size = U32();
        // The size is compared with the caller's limit before Need, so a huge announced length
        // fails without allocating; on failure `out` keeps what it held before.
        if (!m_ok || size > limit || !Need(size)) {
            m_ok = false;
            return;
        }
        out.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                   m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + size));
        m_at += size;
    }
    void Text(std::string& out, std::uint32_t limit) {
        const std::uint32_t size = U32();
        if (!m_ok || size > limit || !Need(size)) {
            m_ok = false;
            return;
        }
        out.assign(reinterpret_cast<const char*>(m_bytes.data()) + m_at, size);
        m_at += size;
    }
    GUID Guid() {
        GUID guid{};
        guid.Data1 = U32();
        const std::uint32_t middle = U32();
        guid.Data2 = static_cast<USHORT>(middle);
        guid.Data3 = static_cast<USHORT>(middle >> 16);
        // Data4 stays zero when fewer than 8 bytes remain, and the failure shows in Ok.
        if (Need(sizeof(guid.Data4))) {
            std::memcpy(guid.Data4, m_bytes.data() + m_at, sizeof(guid.Data4));
            m_at += sizeof(guid.Data4);
        }
        return guid;
    }

  private:
    bool Need(std::size_t size) {
        // Comparing the remainder rather than m_at + size cannot overflow; m_at never passes the
        // size because every advance was checked here first.
        if (!m_ok || m_bytes.size() - m_at < size) {
            m_ok = false;
        }
        return m_ok;
    }
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// Lets a parser set the reason and return false in one statement.
bool Fail(std::string& why, const char* text) {
    why = text;
    return false;
}

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const Request& request) {
    Writer w;
    // The order of these fields must match ParseRequest. The GUID is written even without a
    // category (as GUID_NULL), so a request payload is at least 8+4+4+1+16+4+4+4 = 45 bytes.
    w.U64(request.handle);
    w.U32(request.access);
    w.U32(request.version);
    w.U8(request.category.has_value() ? 1 : 0);
    w.Guid(request.category.value_or(GUID_NULL));
    w.Text(request.text);
    w.Blob(request.input);
    w.Blob(request.value);
    return w.Frame(request.op, request.tag);
}

std::vector<std::uint8_t> EncodeReply(const Reply& reply) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(reply.status));
    w.U32(reply.returned);
    w.U64(reply.handle);
    w.Blob(reply.bytes);
    w.Text(reply.text);
    return w.Frame(reply.op, reply.tag);
}

bool ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes, FrameHeader& header,
                      std::string& why) {
    // The span's fixed extent guarantees 16 bytes, so these reads cannot fail and Ok is not
    // checked.
    Reader r(bytes);
    header.length = r.U32();
    const std::uint32_t op = r.U32();
    header.tag = r.U64();
    // Operation 0 and values past kLastOp are refused before the cast, so header.op always holds
    // one of the enumerators.
    if (op == 0 || op > kLastOp) {
        return Fail(why, "unknown operation");
    }
    header.op = static_cast<Op>(op);
    // Refusing longer lengths here means the caller never allocates more than kMaxPayload bytes
    // for a payload.
    if (header.length > kMaxPayload) {
        return Fail(why, "frame longer than the limit");
    }
    return true;
}

bool ParseRequest(const FrameHeader& header, std::span<const std::uint8_t> payload, Request& request,
                  std::string& why) {
    if (payload.size() != header.length) {
        return Fail(why, "payload length differs from the header");
    }
    Reader r(payload);
    // Reset first so that a rejected frame leaves no fields behind from an earlier request.
    request = Request{};
    request.op = header.op;
    request.tag = header.tag;
    request.handle = r.U64();
    request.access = r.U32();
    request.version = r.U32();
    const std::uint8_t hasCategory = r.U8();
    // Read even when the flag is 0, since the encoder always writes the 16 bytes.
    const GUID category = r.Guid();
    r.Text(request.text, kMaxText);
    r.Blob(request.input, kMaxInput);
    r.Blob(request.value, kMaxValue);
    // One check covers every read above, because a failed read sticks.
    if (!r.Ok()) {
        return Fail(why, "a field runs past the payload or its limit");
    }
    if (!r.AtEnd()) {
        return Fail(why, "bytes after the last field");
    }
    if (hasCategory > 1) {
        return Fail(why, "category flag neither 0 nor 1");
    }
    if (hasCategory == 1) {
        request.category = category;
    }
    // Minimum fields per operation: OpenFilter needs a path, and operations on a handle need a
    // nonzero one. Hello, Enumerate and Status accept whatever fields were sent.
    switch (request.op) {
        case Op::OpenFilter:
            if (request.text.empty()) {
                return Fail(why, "no interface path");
            }
            break;
        case Op::Close:
        case Op::Property:
        case Op::CreatePin:
        case Op::MapRing:
        case Op::ReadStream:
            if (request.handle == 0) {
                return Fail(why, "no handle");
            }
            break;
        default:
            break;
    }
    return true;
}

bool ParseReply(const FrameHeader& header, std::span<const std::uint8_t> payload, Reply& reply,
                std::string& why) {
    if (payload.size() != header.length) {
        return Fail(why, "payload length differs from the header");
    }
    Reader r(payload);
    reply = Reply{};
    reply.op = header.op;
    reply.tag = header.tag;
    reply.status = static_cast<NTSTATUS>(r.U32());
    reply.returned = r.U32();
    reply.handle = r.U64();
    // Reply fields are bounded only by kMaxPayload, which is looser than the request limits. AtEnd
    // also fails when any read failed.
    r.Blob(reply.bytes, kMaxPayload);
    r.Text(reply.text, kMaxPayload);
    if (!r.AtEnd()) {
        return Fail(why, "reply fields do not fill the payload exactly");
    }
    return true;
}

// The bytes of an Enumerate reply: a count, then for each entry its path, category, reference and
// device instance.
std::vector<std::uint8_t> EncodeInterfaces(const std::vector<WireInterface>& interfaces) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(interfaces.size()));
    for (const auto& found : interfaces) {
        w.Text(found.path);
        w.Guid(found.category);
        w.Text(found.reference);
        w.Text(found.deviceInstance);
    }
    return std::move(w.Bytes());
}

bool ParseInterfaces(std::span<const std::uint8_t> bytes, std::vector<WireInterface>& interfaces) {
    Reader r(bytes);
    // The smallest entry is 28 bytes: three empty texts at 4 bytes each plus a 16-byte GUID. For
    // example, a 100-byte list can claim at most 3 entries.
    const std::uint32_t count = r.U32();
    interfaces.clear();
    // Each entry takes at least 28 bytes: a count beyond that is a lie, not an allocation.
    if (!r.Ok() || count > bytes.size() / 28) {
        return false;
    }
    // The loop stops after the first failed read. The partly read entry is still appended, but
    // AtEnd then returns false.
    for (std::uint32_t i = 0; i < count && r.Ok(); ++i) {
        WireInterface found;
        r.Text(found.path, kMaxText);
        found.category = r.Guid();
        r.Text(found.reference, kMaxText);
        r.Text(found.deviceInstance, kMaxText);
        interfaces.push_back(std::move(found));
    }
    return r.AtEnd();
}

}  // namespace kv::ipc
