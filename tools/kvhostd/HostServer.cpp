/*
 * Runs the host's Unix socket: Listen binds it, Run polls it and accepts clients, and each
 * accepted client gets a Connection in a list, with its own ClientSession and serving thread.
 * Serve reads framed requests, hands them to the session and writes the replies; later replies
 * from the session go through the same Connection::Send. A serving thread marks its connection
 * done when it ends, and ReapFinished, called from Run and Shutdown, unlinks done connections,
 * joins their threads and closes their sockets.
 */
#include "tools/kvhostd/HostServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/FrameSocket.h"

namespace kvhostd {

HostServer::HostServer(AccessPolicy policy, HostLog& log, std::vector<std::string> devices,
                       std::vector<std::string> instances)
    : m_policy(policy), m_log(log), m_instances(std::move(instances)) {
    m_context.log = &m_log;
    m_context.devices = std::move(devices);
    m_context.instances = m_instances;
    m_context.status = [this] { return StatusJson(); };
}

HostServer::~HostServer() {
    Shutdown();
}

bool HostServer::Listen(const std::filesystem::path& path, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path also needs room for its terminating NUL, so a path exactly as long as sun_path is
    // refused.
    if (text.size() >= sizeof(address.sun_path)) {
        why = "socket path too long: " + text;
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // A successful connect means a live host owns the path, so the file is left alone; only a file
    // that nobody answers on is removed below.
    if (const int other = kv::ipc::ConnectTo(path); other >= 0) {
        ::close(other);
        why = "a device host already listens at " + text;
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Created private, so that no other user can connect between the bind and the chmod.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(previous);
    if (bound != 0) {
        why = "bind " + text + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    if (m_policy.SocketGroup().has_value()) {
        // A uid of -1 leaves the owner unchanged; only the group is set, and then group read and
        // write are opened.
        if (::chown(text.c_str(), static_cast<uid_t>(-1), *m_policy.SocketGroup()) != 0 ||
            ::chmod(text.c_str(), 0660) != 0) {
            why = "cannot give the socket to its group: " + std::string(std::strerror(errno));
            return false;
        }
    }
    if (::listen(m_listener, 16) != 0) {
        why = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    m_log.Event("listening", text);
    return true;
}

void HostServer::Run(const volatile std::sig_atomic_t& stop) {
    while (stop == 0) {
        pollfd wait{m_listener, POLLIN, 0};
        // The 200 ms timeout makes the loop check `stop` and reap finished connections at least
        // that often, even when no client arrives.
        const int ready = ::poll(&wait, 1, 200);
        if (ready > 0) {
            Accept();
        }
        ReapFinished();
    }
}

void HostServer::Accept() {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    PeerCredentials peer;
    if (!ReadPeerCredentials(fd, peer)) {
        m_log.Event("refused", "a connection without credentials");
        ::close(fd);
        return;
    }
    if (!m_policy.MayConnect(peer)) {
        m_log.PeerEvent("refused", peer, "connection from a user the socket is not shared with");
        ::close(fd);
        return;
    }
    std::lock_guard lock(m_lock);
    // The Connection is built in place in a std::list, whose nodes never move, so the reply
    // callback and the thread can hold a reference to it until ReapFinished unlinks it after the
    // join.
    auto& connection = m_connections.emplace_back();
    connection.fd = fd;
    const bool admin = m_policy.IsAdmin(peer);
    m_log.PeerEvent("connected", peer, admin ? "admin client" : "client");
    connection.session = std::make_unique<ClientSession>(
        m_nextId++, peer, admin, m_context,
        [&connection](const kv::ipc::Reply& reply) { connection.Send(reply); });
    // m_lock is still held here, so StatusJson never sees an entry whose session or thread is not
    // yet set.
    connection.thread = std::thread([this, &connection] { Serve(connection); });
}

bool HostServer::Connection::Send(const kv::ipc::Reply& reply) {
    // Only the write is locked, so a pin completion's reply and the serving thread's reply go out
    // as whole frames, never interleaved.
    const auto frame = kv::ipc::EncodeReply(reply);
    std::lock_guard lock(writeLock);
    return kv::ipc::SendFrame(fd, frame);
}

void HostServer::Serve(Connection& connection) {
    for (;;) {
        kv::ipc::FrameHeader header;
        std::vector<std::uint8_t> payload;
        std::string why;
        int passedFd = -1;
        const kv::ipc::FrameRead read = kv::ipc::ReadFrame(connection.fd, header, payload, why, &passedFd);
        kv::ipc::Request request;
        const bool parsed =
            read == kv::ipc::FrameRead::Frame && kv::ipc::ParseRequest(header, payload, request, why);
        if (!parsed) {
            // A descriptor that came with a request that will not be served is closed here, since
            // no session took it.
            if (passedFd >= 0) {
                ::close(passedFd);
            }
            if (read != kv::ipc::FrameRead::Closed) {
                // A client that breaks the framing cannot be answered in step: it is disconnected.
                m_log.PeerEvent("refused", connection.session->Peer(), "malformed request: " + why);
            }
            break;
        }
        // Handle takes passedFd from here on, so the loop never closes it after this point.
        const auto reply = connection.session->Handle(request, passedFd);
        if (reply.has_value() && !connection.Send(*reply)) {
            break;
        }
    }
    // Pins and filters are released before done is set, because the reaper may join the thread and
    // destroy the session as soon as it sees done.
    connection.session->ReleaseAll();
    m_log.PeerEvent("disconnected", connection.session->Peer(), "client gone");
    connection.done = true;
}

void HostServer::ReapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->done) {
                // `next` is taken first because splice relinks this node into `finished`; no copy
                // is made, so the Connection keeps its address until the join.
                finished.splice(finished.end(), m_connections, it);
            }
            it = next;
        }
    }
    // The fd is closed only after the join, so its number cannot be reused while the thread still
    // reads from it.
    for (auto& connection : finished) {
        connection.thread.join();
        ::close(connection.fd);
    }
}

void HostServer::Shutdown() {
    {
        std::lock_guard lock(m_lock);
        // Shutting each socket down ends the ReadFrame its thread is blocked in, so every Serve
        // loop exits and sets done.
        for (auto& connection : m_connections) {
            ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_connections.empty()) {
                break;
            }
        }
        ReapFinished();
        ::usleep(10000);
    }
    // m_listener becomes -1, so the destructor's call to Shutdown after an explicit one closes
    // nothing twice.
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

std::string HostServer::StatusJson() {
    nlohmann::json devices = nlohmann::json::array();
    for (std::size_t i = 0; i < m_context.devices.size(); ++i) {
        devices.push_back({{"device", m_context.devices[i]},
                           {"instance", i < m_instances.size() ? m_instances[i] : std::string()}});
    }
    nlohmann::json clients = nlohmann::json::array();
    {
        std::lock_guard lock(m_lock);
        for (const auto& connection : m_connections) {
            // Connections whose thread has finished but that are not yet reaped are left out.
            if (!connection.done) {
                clients.push_back(connection.session->Describe());
            }
        }
    }
    return nlohmann::json{
        {"socket", m_path.string()}, {"pid", ::getpid()}, {"devices", devices}, {"clients", clients}}
        .dump();
}

}  // namespace kvhostd
