// Who may connect to the host and who may change the device: the peer's credentials as the kernel
// gives them for the socket, and the requests that count as maintenance writes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/NtTypes.h"

namespace kvhostd {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, as the peer had them at connect
};

// The credentials of the process at the other end of a connected Unix socket.
bool ReadPeerCredentials(int fd, PeerCredentials& peer);

class AccessPolicy {
  public:
    // `owner` is the user who runs the host; `socketGroup` lets a group's members connect as well;
    // `adminGroup` names who may change the device (default: `owner` only).
    AccessPolicy(uid_t owner, std::optional<gid_t> socketGroup, std::optional<gid_t> adminGroup)
        : m_owner(owner), m_socketGroup(socketGroup), m_adminGroup(adminGroup) {}

    bool MayConnect(const PeerCredentials& peer) const;
    bool IsAdmin(const PeerCredentials& peer) const;
    std::optional<gid_t> SocketGroup() const { return m_socketGroup; }

  private:
    uid_t m_owner;
    std::optional<gid_t> m_socketGroup;
    std::optional<gid_t> m_adminGroup;
};

// Looks a group up by name or number.
std::optional<gid_t> GroupId(const std::string& name);

// Whether a property request changes the device below its settings: a set of the custom set's
// maintenance items (registers, I2C, EEPROM, board memory, the vendor-request pass-through and
// the rest of 950-999).
bool IsMaintenanceWrite(std::span<const std::uint8_t> request);

}  // namespace kvhostd
