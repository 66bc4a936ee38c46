// Request frames as any process that can reach the host's socket may send them: a stream of frames
// is parsed as the host parses it, and every request that parses is answered by a client session
// of a host without devices. Nothing may read past a frame, allocate beyond the limits, or fail to
// encode back to the same request. The host logs each refusal on stderr: run with -close_fd_mask=2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/ipc/WireProtocol.h"
#include "tools/kvhostd/ClientSession.h"

namespace {

kvhostd::HostLog& QuietLog() {
    static kvhostd::HostLog log(false);
    return log;
}

bool SameRequest(const kv::ipc::Request& a, const kv::ipc::Request& b) {
    return a.op == b.op && a.tag == b.tag && a.handle == b.handle && a.access == b.access &&
           a.version == b.version && a.category.has_value() == b.category.has_value() &&
           (!a.category || *a.category == *b.category) && a.text == b.text && a.input == b.input &&
           a.value == b.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kvhostd::SessionContext context{
        &QuietLog(), {"emu:7E31:6522"}, {"USB\\VID_7E31&PID_6522\\KV3817000001"}, [] {
            return std::string("{}");
        }};
    kvhostd::ClientSession session(1, kvhostd::PeerCredentials{}, size % 2 == 0, context,
                                   [](const kv::ipc::Reply&) {});
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= kv::ipc::kFrameHeaderSize) {
        kv::ipc::FrameHeader header;
        std::string why;
        if (!kv::ipc::ParseFrameHeader(rest.first<kv::ipc::kFrameHeaderSize>(), header, why)) {
            break;
        }
        rest = rest.subspan(kv::ipc::kFrameHeaderSize);
        if (header.length > rest.size()) {
            break;
        }
        const auto payload = rest.first(header.length);
        rest = rest.subspan(header.length);
        kv::ipc::Request request;
        if (!kv::ipc::ParseRequest(header, payload, request, why)) {
            kv::ipc::Reply reply;
            kv::ipc::ParseReply(header, payload, reply, why);
            std::vector<kv::ipc::WireInterface> interfaces;
            kv::ipc::ParseInterfaces(payload, interfaces);
            continue;
        }
        const auto encoded = kv::ipc::EncodeRequest(request);
        kv::ipc::FrameHeader again;
        kv::ipc::Request reparsed;
        if (!kv::ipc::ParseFrameHeader(std::span(encoded).first<kv::ipc::kFrameHeaderSize>(), again, why) ||
            !kv::ipc::ParseRequest(again, std::span(encoded).subspan(kv::ipc::kFrameHeaderSize), reparsed,
                                   why) ||
            !SameRequest(request, reparsed)) {
            std::abort();
        }
        const auto reply = session.Handle(request);
        if (reply.has_value() && (reply->tag != request.tag || reply->op != request.op)) {
            std::abort();
        }
    }
    return 0;
}
