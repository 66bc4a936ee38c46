// Frames over a connected Unix-domain stream socket, and where the device host's socket lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ipc/WireProtocol.h"

namespace kv::ipc {

// The host's socket: $XDG_RUNTIME_DIR/kvhostd.sock, or /tmp/kvhostd-<uid>.sock without a runtime
// directory.
std::filesystem::path DefaultSocketPath();

// Writes the whole frame (with `passFd` handed to the peer when it is not -1); false when the peer
// is gone.
bool SendFrame(int fd, const std::vector<std::uint8_t>& frame, int passFd = -1);

enum class FrameRead { Frame, Closed, Malformed };
// Reads one frame: the header is checked before its payload is read, so that a length beyond the
// limit is refused without reading (or allocating) it.
// A descriptor the peer passed with the frame goes to `*receivedFd` (-1 without one); with
// `receivedFd` null it is closed.
FrameRead ReadFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& payload, std::string& why,
                    int* receivedFd = nullptr);

// A stream socket connected to `path`; -1 when nothing listens there.
int ConnectTo(const std::filesystem::path& path);

}  // namespace kv::ipc
