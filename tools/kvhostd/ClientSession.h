// One connected client of the host: the requests it sends, answered through the client calls of
// the driver this process runs, and the filters and pins it holds. A handle is honoured only from
// the client that opened it; whatever the client leaves open is closed when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/WireProtocol.h"
#include "platform/ks/client/KsClient.h"
#include "tools/kvhostd/AccessPolicy.h"
#include "tools/kvhostd/HostLog.h"
#include "tools/kvhostd/PinStream.h"

namespace kvhostd {

struct SessionContext {
    HostLog* log = nullptr;
    std::vector<std::string> devices;     // as --devices named them
    std::vector<std::string> instances;   // the device instance of each
    std::function<std::string()> status;  // the host's state as JSON text
};

class ClientSession {
  public:
    // `send` carries the replies that come after Handle returned (read-stream completions); it is
    // called from other threads.
    ClientSession(std::uint64_t id, PeerCredentials peer, bool admin, const SessionContext& context,
                  PinStream::SendReply send);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // The reply, or none when it comes later through `send`. `passedFd` is a descriptor that came
    // with the request (this takes it).
    std::optional<kv::ipc::Reply> Handle(const kv::ipc::Request& request, int passedFd = -1);
    // Stops and closes the client's pins, then closes its filters.
    void ReleaseAll();
    nlohmann::json Describe() const;
    const PeerCredentials& Peer() const { return m_peer; }

  private:
    kv::ipc::Reply Property(const kv::ipc::Request& request);
    kv::ipc::Reply CreatePin(const kv::ipc::Request& request);
    kv::ipc::Reply Close(const kv::ipc::Request& request);
    kv::ipc::Reply MapRing(const kv::ipc::Request& request, int fd);
    std::optional<kv::ipc::Reply> ReadStream(const kv::ipc::Request& request);
    // The pin's stream, once the pin's close has ended its requests.
    void DropStreams(const std::vector<kv::ks::client::KsHandle>& pins);
    bool Owns(kv::ks::client::KsHandle handle) const;
    // The instance of the device the host runs under `device` (empty: none).
    std::string InstanceOf(const std::string& device) const;
    void Refuse(const std::string& what);

    std::uint64_t m_id;
    PeerCredentials m_peer;
    bool m_admin;
    const SessionContext& m_context;
    PinStream::SendReply m_send;
    mutable std::mutex m_lock;
    std::map<kv::ks::client::KsHandle, std::string> m_filters;            // handle -> interface path
    std::map<kv::ks::client::KsHandle, kv::ks::client::KsHandle> m_pins;  // pin -> its filter
    std::map<kv::ks::client::KsHandle, std::shared_ptr<PinStream>> m_streams;
    std::uint64_t m_refused = 0;
};

}  // namespace kvhostd
