// The host's log on standard error: one line per event, as text or (with --json-log) as one JSON
// object per line.
#pragma once

#include <mutex>
#include <string>

#include "tools/kvhostd/AccessPolicy.h"

namespace kvhostd {

class HostLog {
  public:
    explicit HostLog(bool json) : m_json(json) {}
    void Event(const std::string& event, const std::string& message);
    // An event about a client: its uid and pid go with it.
    void PeerEvent(const std::string& event, const PeerCredentials& peer, const std::string& message);

  private:
    void Write(const std::string& event, const PeerCredentials* peer, const std::string& message);
    bool m_json;
    std::mutex m_lock;
};

}  // namespace kvhostd
