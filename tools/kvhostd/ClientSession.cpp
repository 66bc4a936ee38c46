/*
 * Serves one connected client of the host. Handle dispatches each request by op and returns the
 * reply, or returns nothing when answering is left to a pin's stream. The session records the
 * filters it opened (handle to path), the pins it created (handle to filter) and one PinStream per
 * pin, all guarded by m_lock, while client-library calls and stream destruction happen outside the
 * lock. A client can use or close only the handles in these maps, and only admins may make
 * maintenance writes. ReleaseAll closes whatever the client left open, pins before filters, when
 * the session is destroyed.
 */
#include "tools/kvhostd/ClientSession.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "platform/ks/KsFormats.h"
#include "platform/ks/KsProperty.h"

namespace kvhostd {

namespace client = kv::ks::client;
using kv::ipc::Op;
using kv::ipc::Reply;
using kv::ipc::Request;

namespace {

Reply ReplyTo(const Request& request, NTSTATUS status) {
    Reply reply;
    // The op and tag echo the request so the client can pair each reply with its request.
    reply.op = request.op;
    reply.tag = request.tag;
    reply.status = status;
    return reply;
}

// The bytes of a request copied into storage aligned for the layouts read from it.
std::unique_ptr<std::uint64_t[]> Aligned(const std::vector<std::uint8_t>& bytes) {
    // The buffer is one word more than the whole words in the input, never zero. 12 bytes get 2
    // words (16 bytes) and 0 bytes get 1, so the pointer is never null and the copy always fits.
    auto copy = std::make_unique<std::uint64_t[]>(bytes.size() / sizeof(std::uint64_t) + 1);
    if (!bytes.empty()) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    }
    return copy;
}

}  // namespace

std::string ClientSession::InstanceOf(const std::string& device) const {
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    // The two lists are parallel, and only indices present in both are searched. The match ignores
    // ASCII case, and no match gives an empty string.
    for (std::size_t i = 0; i < m_context.devices.size() && i < m_context.instances.size(); ++i) {
        if (lower(m_context.devices[i]) == lower(device)) {
            return m_context.instances[i];
        }
    }
    return std::string();
}

ClientSession::ClientSession(std::uint64_t id, PeerCredentials peer, bool admin,
                             const SessionContext& context, PinStream::SendReply send)
    : m_id(id), m_peer(std::move(peer)), m_admin(admin), m_context(context), m_send(std::move(send)) {}

ClientSession::~ClientSession() {
    ReleaseAll();
}

bool ClientSession::Owns(client::KsHandle handle) const {
    std::lock_guard lock(m_lock);
    return m_filters.count(handle) != 0 || m_pins.count(handle) != 0;
}

void ClientSession::Refuse(const std::string& what) {
    {
        std::lock_guard lock(m_lock);
        // The count is changed under the lock; the log call is made after the lock is released.
        ++m_refused;
    }
    m_context.log->PeerEvent("refused", m_peer, what);
}

std::optional<Reply> ClientSession::Handle(const Request& request, int passedFd) {
    // MapRing is the only op that uses a passed descriptor; every other op closes it so it does
    // not stay open in the host.
    if (request.op == Op::MapRing) {
        return MapRing(request, passedFd);
    }
    if (passedFd >= 0) {
        ::close(passedFd);
    }
    switch (request.op) {
        case Op::Hello: {
            // A version mismatch is answered with NOT_SUPPORTED, but the device list, one name per
            // line, is still sent.
            Reply reply =
                ReplyTo(request,
                        request.version == kv::ipc::kProtocolVersion ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
            for (const auto& device : m_context.devices) {
                reply.text += device + "\n";
            }
            return reply;
        }
        case Op::Enumerate: {
            std::vector<kv::ipc::WireInterface> found;
            const GUID* category = request.category.has_value() ? &*request.category : nullptr;
            // A client that names its device sees that device's filters only, as if it ran alone.
            const std::string instance = InstanceOf(request.text);
            for (auto& one : client::EnumerateFilters(category)) {
                // With no device named, every filter is listed. A name that matches no device
                // gives an empty instance, which only filters with an empty instance match.
                if (!request.text.empty() && one.DeviceInstance != instance) {
                    continue;
                }
                found.push_back({std::move(one.Path), one.Category, std::move(one.Reference),
                                 std::move(one.DeviceInstance)});
            }
            Reply reply = ReplyTo(request, STATUS_SUCCESS);
            reply.bytes = kv::ipc::EncodeInterfaces(found);
            return reply;
        }
        case Op::OpenFilter: {
            client::KsHandle filter = client::kInvalidKsHandle;
            Reply reply = ReplyTo(request, client::OpenFilter(request.text, &filter));
            // Only a successful open is recorded, so only such a filter can later be used or
            // closed through this session.
            if (NT_SUCCESS(reply.status)) {
                std::lock_guard lock(m_lock);
                m_filters.emplace(filter, request.text);
                reply.handle = filter;
            }
            return reply;
        }
        case Op::Close:
            return Close(request);
        case Op::Property:
            return Property(request);
        case Op::CreatePin:
            return CreatePin(request);
        case Op::Status: {
            Reply reply = ReplyTo(request, STATUS_SUCCESS);
            // Without a status callback, the reply is an empty JSON object.
            reply.text = m_context.status ? m_context.status() : std::string("{}");
            return reply;
        }
        case Op::ReadStream:
            return ReadStream(request);
        // MapRing was handled before the switch; this break, like any op the switch does not list,
        // ends in the INVALID_DEVICE_REQUEST reply.
        case Op::MapRing:
            break;
    }
    return ReplyTo(request, STATUS_INVALID_DEVICE_REQUEST);
}

Reply ClientSession::Close(const Request& request) {
    std::vector<client::KsHandle> pins;
    {
        std::lock_guard lock(m_lock);
        // A pin handle closes that pin alone, and a filter handle closes the filter along with its
        // pins. A handle this session owns in neither map gets INVALID_HANDLE without reaching the
        // library.
        if (m_pins.erase(request.handle) != 0) {
            pins.push_back(request.handle);
        } else {
            if (m_filters.erase(request.handle) == 0) {
                return ReplyTo(request, STATUS_INVALID_HANDLE);
            }
            // The filter's close takes its pins with it.
            for (auto it = m_pins.begin(); it != m_pins.end();) {
                if (it->second == request.handle) {
                    pins.push_back(it->first);
                    it = m_pins.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // The handle is closed outside the lock, and the streams of its pins are dropped only
    // afterwards.
    const NTSTATUS status = client::CloseHandle(request.handle);
    DropStreams(pins);
    return ReplyTo(request, status);
}

void ClientSession::DropStreams(const std::vector<client::KsHandle>& pins) {
    std::vector<std::shared_ptr<PinStream>> dropped;
    {
        std::lock_guard lock(m_lock);
        for (const client::KsHandle pin : pins) {
            if (auto found = m_streams.find(pin); found != m_streams.end()) {
                dropped.push_back(std::move(found->second));
                m_streams.erase(found);
            }
        }
    }
    // Destroyed outside the lock: each waits for its last completion to be sent.
    dropped.clear();
}

Reply ClientSession::MapRing(const Request& request, int fd) {
    std::shared_ptr<PinStream> stream;
    {
        std::lock_guard lock(m_lock);
        // The shared_ptr copy keeps the stream alive after the lock is released, even if a Close
        // drops it from the map meanwhile.
        if (auto found = m_streams.find(request.handle); found != m_streams.end()) {
            stream = found->second;
        }
    }
    if (stream == nullptr || fd < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        // No stream gives INVALID_HANDLE, and a stream without a descriptor gives
        // INVALID_PARAMETER. On failure any passed descriptor is closed here; on success it is
        // handed to the stream.
        return ReplyTo(request, stream == nullptr ? STATUS_INVALID_HANDLE : STATUS_INVALID_PARAMETER);
    }
    return ReplyTo(request, stream->MapRing(fd));
}

std::optional<Reply> ClientSession::ReadStream(const Request& request) {
    std::shared_ptr<PinStream> stream;
    {
        std::lock_guard lock(m_lock);
        if (auto found = m_streams.find(request.handle); found != m_streams.end()) {
            stream = found->second;
        }
    }
    if (stream == nullptr) {
        return ReplyTo(request, STATUS_INVALID_HANDLE);
    }
    stream->Read(request);
    // No reply is returned here; answering the read is left to the stream, which was built with
    // the session's send callback.
    return std::nullopt;
}

Reply ClientSession::Property(const Request& request) {
    // A property may be sent on either a filter or a pin of this session.
    if (!Owns(request.handle)) {
        return ReplyTo(request, STATUS_INVALID_HANDLE);
    }
    // A non-admin's maintenance write is counted, logged and refused before it reaches the device;
    // an admin's request passes straight through.
    if (!m_admin && kv::ipc::kMaxInput >= request.input.size() && IsMaintenanceWrite(request.input)) {
        KSPROPERTY property;
        std::memcpy(&property, request.input.data(), sizeof(property));
        Refuse("maintenance write of item " + std::to_string(property.Id) + " needs the admin group");
        return ReplyTo(request, STATUS_ACCESS_DENIED);
    }
    // Both buffers are copied into aligned storage, and an empty buffer is passed to the library
    // as a null pointer with length 0.
    const auto input = Aligned(request.input);
    const auto value = Aligned(request.value);
    const auto valueLength = static_cast<ULONG>(request.value.size());
    ULONG returned = 0;
    Reply reply =
        ReplyTo(request, client::KsSynchronousDeviceControl(
                             request.handle, IOCTL_KS_PROPERTY, request.input.empty() ? nullptr : input.get(),
                             static_cast<ULONG>(request.input.size()),
                             valueLength == 0 ? nullptr : value.get(), valueLength, &returned));
    reply.returned = returned;
    // Partial data is also sent on BUFFER_OVERFLOW. Because returned may exceed the buffer, the
    // copy stops at valueLength: returned 24 with a 16-byte value sends 16 bytes while
    // reply.returned stays 24.
    if (NT_SUCCESS(reply.status) || reply.status == STATUS_BUFFER_OVERFLOW) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.get());
        reply.bytes.assign(bytes, bytes + std::min(returned, valueLength));
    }
    return reply;
}

Reply ClientSession::CreatePin(const Request& request) {
    {
        std::lock_guard lock(m_lock);
        // Pins can be created only on a filter this session opened; a pin handle or another
        // session's filter is refused.
        if (m_filters.count(request.handle) == 0) {
            return ReplyTo(request, STATUS_INVALID_HANDLE);
        }
    }
    // The input must hold at least a KSPIN_CONNECT followed by a KSDATAFORMAT.
    if (request.input.size() < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) {
        return ReplyTo(request, STATUS_INVALID_PARAMETER);
    }
    const auto connect = Aligned(request.input);
    client::KsHandle pin = client::kInvalidKsHandle;
    Reply reply = ReplyTo(
        request, client::KsCreatePin(request.handle, reinterpret_cast<const KSPIN_CONNECT*>(connect.get()),
                                     static_cast<ULONG>(request.input.size()), request.access, &pin));
    if (NT_SUCCESS(reply.status)) {
        // The stream is built before the lock is taken. The pin is mapped to its filter so that
        // closing the filter later takes the pin along.
        auto stream = std::make_shared<PinStream>(pin, m_send);
        std::lock_guard lock(m_lock);
        m_pins.emplace(pin, request.handle);
        m_streams.emplace(pin, std::move(stream));
        reply.handle = pin;
    }
    return reply;
}

void ClientSession::ReleaseAll() {
    std::map<client::KsHandle, std::string> filters;
    std::map<client::KsHandle, client::KsHandle> pins;
    {
        std::lock_guard lock(m_lock);
        // Swapping under the lock empties the maps at once, so Owns fails from then on and a
        // second call finds nothing to close.
        filters.swap(m_filters);
        pins.swap(m_pins);
    }
    // Pins first: each one's close stops it before it goes.
    std::vector<client::KsHandle> closed;
    for (const auto& [pin, filter] : pins) {
        client::CloseHandle(pin);
        closed.push_back(pin);
    }
    // The streams are dropped after every pin is closed and before any filter is closed.
    DropStreams(closed);
    for (const auto& [filter, path] : filters) {
        client::CloseHandle(filter);
    }
    // The release is logged only when the client left something open.
    if (!pins.empty() || !filters.empty()) {
        m_context.log->PeerEvent("released", m_peer,
                                 std::to_string(pins.size()) + " pins and " + std::to_string(filters.size()) +
                                     " filters the client left open");
    }
}

nlohmann::json ClientSession::Describe() const {
    // The lock is held for the whole description, so the filters, pins and frame counts come from
    // one consistent state.
    std::lock_guard lock(m_lock);
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& [handle, path] : m_filters) {
        filters.push_back({{"handle", handle}, {"path", path}});
    }
    nlohmann::json pins = nlohmann::json::array();
    for (const auto& [handle, filter] : m_pins) {
        const auto stream = m_streams.find(handle);
        pins.push_back({{"handle", handle},
                        {"filter", filter},
                        {"frames", stream == m_streams.end() ? 0 : stream->second->Frames()}});
    }
    return {{"id", m_id},         {"uid", m_peer.uid}, {"pid", m_peer.pid},   {"admin", m_admin},
            {"filters", filters}, {"pins", pins},      {"refused", m_refused}};
}

}  // namespace kvhostd
