// The host's socket: private to its user (or a named group), each connection checked against the
// access policy by its peer's credentials and served by a thread of its own.
#pragma once

#include <atomic>
#include <csignal>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/kvhostd/AccessPolicy.h"
#include "tools/kvhostd/ClientSession.h"
#include "tools/kvhostd/HostLog.h"

namespace kvhostd {

class HostServer {
  public:
    HostServer(AccessPolicy policy, HostLog& log, std::vector<std::string> devices,
               std::vector<std::string> instances);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds and listens at `path`: mode 0600 (0660 with a socket group). A stale socket file is
    // replaced; one a running host answers on is not.
    bool Listen(const std::filesystem::path& path, std::string& why);
    // Accepts clients until `stop` is set.
    void Run(const volatile std::sig_atomic_t& stop);
    // Ends every connection (their filters and pins are released) and removes the socket.
    void Shutdown();

  private:
    struct Connection {
        int fd = -1;
        std::unique_ptr<ClientSession> session;
        std::thread thread;
        std::atomic<bool> done{false};
        std::mutex writeLock;  // replies come from the connection's thread and from pin completions
        bool Send(const kv::ipc::Reply& reply);
    };
    void Accept();
    void Serve(Connection& connection);
    void ReapFinished();
    std::string StatusJson();

    AccessPolicy m_policy;
    HostLog& m_log;
    SessionContext m_context;
    std::vector<std::string> m_instances;
    std::filesystem::path m_path;
    int m_listener = -1;
    std::mutex m_lock;
    std::list<Connection> m_connections;
    std::uint64_t m_nextId = 1;
};

}  // namespace kvhostd
