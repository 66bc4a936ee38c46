/*
 * Decides, from the credentials the kernel reports for a Unix socket peer, whether that peer may
 * connect and whether it counts as an admin. It also turns group names or numbers into ids and
 * recognises property requests that are maintenance writes. ReadPeerCredentials fills
 * PeerCredentials, which MayConnect and IsAdmin test against the owner uid and the optional
 * groups.
 */
#include "tools/kvhostd/AccessPolicy.h"

#include <grp.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsIdentifier.h"

namespace kvhostd {

namespace {

// This inclusive range of custom-set property ids is what IsMaintenanceWrite treats as maintenance
// items.
constexpr ULONG kFirstMaintenanceItem = 950;
constexpr ULONG kLastMaintenanceItem = 999;

bool InGroup(const PeerCredentials& peer, gid_t group) {
    return peer.gid == group || std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

}  // namespace

bool ReadPeerCredentials(int fd, PeerCredentials& peer) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return false;
    }
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.groups.clear();
    // The supplementary groups are optional: without them only the primary group counts.
    std::vector<gid_t> groups(64);
    socklen_t groupsLength = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsLength) == 0) {
        // The kernel reports the bytes it wrote; 12 bytes with a 4-byte gid_t keeps 3 entries.
        groups.resize(std::min<std::size_t>(groups.size(), groupsLength / sizeof(gid_t)));
        peer.groups = std::move(groups);
    }
    return true;
}

bool AccessPolicy::MayConnect(const PeerCredentials& peer) const {
    return peer.uid == m_owner || (m_socketGroup.has_value() && InGroup(peer, *m_socketGroup));
}

bool AccessPolicy::IsAdmin(const PeerCredentials& peer) const {
    // When an admin group is set, only its members are admins, so the owner is one only by
    // membership; without a group, only the owner is.
    return m_adminGroup.has_value() ? InGroup(peer, *m_adminGroup) : peer.uid == m_owner;
}

std::optional<gid_t> GroupId(const std::string& name) {
    unsigned number = 0;
    // A whole decimal string is taken as the id; "100x" or "-1" fall through to a lookup by name.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size()) {
        return static_cast<gid_t>(number);
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A name missing from the group database, or an entry too large for the 16384-byte buffer,
    // gives nullopt.
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

bool IsMaintenanceWrite(std::span<const std::uint8_t> request) {
    KSPROPERTY property;
    if (request.size() < sizeof(property)) {
        return false;
    }
    std::memcpy(&property, request.data(), sizeof(property));
    // The request needs either custom set id, the SET flag and an id from 950 to 999; a GET of
    // item 950 does not count.
    const bool customSet = property.Set == CUSTOM_PROPSETID || property.Set == CUSTOM_PROPSETID_ALTERNATE;
    return customSet && (property.Flags & KSPROPERTY_TYPE_SET) != 0 && property.Id >= kFirstMaintenanceItem &&
           property.Id <= kLastMaintenanceItem;
}

}  // namespace kvhostd
