// What feeds a streaming IN endpoint of the emulated device: one packet per service interval
// the host asks for. The USB device applies the transport faults (loss, damage, stalls) around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/Faults.h"

namespace kv::emu {

struct StreamRequest {
    std::uint8_t endpoint = 0;
    std::uint64_t microframe = 0;  // bus time, 125 us units of the platform clock
    std::size_t maxBytes = 0;      // the most the endpoint may send in this interval
    unsigned interval = 1;         // microframes between the endpoint's intervals
    StreamFaults faults;
};

class StreamSource {
  public:
    virtual ~StreamSource() = default;
    // The packet for the interval, replacing `packet`'s contents (empty: nothing to send).
    virtual void Packet(const StreamRequest& request, std::vector<std::uint8_t>& packet) = 0;
};

}  // namespace kv::emu
