// Which chips a model's board carries behind the bridge. The EEPROM is on every board.
#pragma once

#include <cstdint>

namespace kv::emu {

struct BoardLayout {
    bool decoder = false;        // video decoder at 0x88
    bool pl4460 = false;         // PL4460 at 0x90, reset through bit 3 of bridge register 0x000
    bool gpioExpanders = false;  // GPIO expanders at 0x40 (lines 0-7) and 0x42 (lines 8-15)
    bool bridgeGpio = false;     // two GPIO lines in bits 7-6 of bridge registers 0x000 and 0x002
};

BoardLayout LayoutOf(std::uint16_t vendorId, std::uint16_t productId);

}  // namespace kv::emu
