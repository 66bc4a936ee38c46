/*
 * Moves frames over a connected Unix stream socket and can pass a descriptor alongside as
 * SCM_RIGHTS ancillary data. A read first takes the fixed-size header through recvmsg, so that a
 * descriptor sent with the frame's first bytes is picked up, and finishes the header with plain
 * recv. It then checks the header with ParseFrameHeader, and only after that sizes and reads the
 * payload. A send attaches the descriptor to its first sendmsg and sends whatever is left with
 * send. Every call retries on EINTR, and writes use MSG_NOSIGNAL, so a vanished peer gives false
 * instead of SIGPIPE.
 */
#include "platform/ipc/FrameSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::ipc {

namespace {

// Reads exactly `size` bytes: false on end of stream or an error.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads the first bytes of a frame with any descriptor that came along; every descriptor beyond
// the first is closed, as is the first when the caller takes none.
bool ReadWithDescriptor(int fd, std::uint8_t* data, std::size_t size, int* receivedFd) {
    // Leaves room for up to four descriptors in one message; every descriptor found beyond the one
    // taken is closed below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec io{data, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got = 0;
    do {
        // MSG_CMSG_CLOEXEC sets close-on-exec on received descriptors as part of the receive
        // itself, so there is no window in which an exec could inherit them.
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The count comes from the control length: one int gives CMSG_LEN(4) - CMSG_LEN(0) = 4
        // payload bytes, so count is 1.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            // memcpy is used because CMSG_DATA need not be aligned for an int.
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            // Only the first descriptor fills the slot, which ReadFrame preset to -1. When the
            // slot is null the caller wants none, so every descriptor is closed.
            if (receivedFd != nullptr && *receivedFd < 0) {
                *receivedFd = passed;
            } else {
                ::close(passed);
            }
        }
    }
    // recvmsg may return fewer bytes than the header needs; the rest comes through ReadAll, which
    // takes no ancillary data.
    const auto first = static_cast<std::size_t>(got);
    return ReadAll(fd, data + first, size - first);
}

}  // namespace

// XDG_RUNTIME_DIR is used only when it is absolute; otherwise the uid in the /tmp name keeps
// different users' hosts apart.
std::filesystem::path DefaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "kvhostd.sock";
    }
    return "/tmp/kvhostd-" + std::to_string(::getuid()) + ".sock";
}

bool SendFrame(int fd, const std::vector<std::uint8_t>& frame, int passFd) {
    std::size_t sent = 0;
    // With a descriptor, the first sendmsg carries it together with however many frame bytes the
    // kernel accepts; the loop below sends the rest without it, so the descriptor goes exactly
    // once.
    if (passFd >= 0) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        iovec io{const_cast<std::uint8_t*>(frame.data()), frame.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
        ssize_t put = 0;
        do {
            put = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        } while (put < 0 && errno == EINTR);
        if (put <= 0) {
            return false;
        }
        sent = static_cast<std::size_t>(put);
    }
    while (sent < frame.size()) {
        const ssize_t put = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

FrameRead ReadFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, std::string& why,
                    int* receivedFd) {
    // Preset to -1 so that ReadWithDescriptor can tell an empty slot, which takes the first
    // descriptor, from one already filled.
    if (receivedFd != nullptr) {
        *receivedFd = -1;
    }
    std::uint8_t bytes[kFrameHeaderSize];
    if (!ReadWithDescriptor(fd, bytes, sizeof(bytes), receivedFd)) {
        return FrameRead::Closed;
    }
    // A rejected header leaves the payload bytes unread in the socket, so any further read would
    // start in the middle of that frame.
    if (!ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(bytes), header, why)) {
        return FrameRead::Malformed;
    }
    payload.resize(header.length);
    // A zero-length payload skips ReadAll altogether.
    if (header.length != 0 && !ReadAll(fd, payload.data(), payload.size())) {
        return FrameRead::Closed;
    }
    return FrameRead::Frame;
}

int ConnectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path and its terminator must fit in sun_path, which is 108 bytes on Linux, so at most
    // 107 characters are allowed; a longer path is refused rather than cut short.
    if (text.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // SOCK_CLOEXEC keeps the connection out of any program this process execs.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace kv::ipc
