// One fuzz input run as a hostile device through the whole driver: the device's descriptors,
// its answers to vendor requests and its streaming packets are bent by the input, while the device
// is added and started, a video and a VBI pin stream through the host, and the device is stopped
// and removed. Shared by the fuzz target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Runs the input; empty when every check held (the driver's pool back to where it was once the
// device is removed, every client buffer given back), else what went wrong. Sets the platform
// clock's speed, silences the debug output and keeps the settings store in memory.
std::string RunHostileDeviceInput(const std::uint8_t* data, std::size_t size);

}  // namespace kv::fuzz
