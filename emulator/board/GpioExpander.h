// An 8-bit quasi-bidirectional GPIO expander (I2C addresses 0x40 and 0x42 on the boards that carry
// them). A written byte sets the output latch: a 0 drives its line low, a 1 only pulls it up
// weakly, so the outside world may pull the line low and the line then serves as an input. A read
// returns the line levels: the latch ANDed with what the outside world presents (0xFF when nothing
// pulls any line low).
#pragma once

#include <cstdint>

#include "emulator/board/I2cBus.h"

namespace kv::emu {

class GpioExpander final : public I2cSlave {
  public:
    bool Start(bool) override { return true; }
    bool Write(std::uint8_t byte) override {
        m_latch = byte;
        return true;
    }
    std::uint8_t Read() override { return Lines(); }
    void Stop() override {}

    // Bit set: the outside world leaves the line high; clear: it pulls the line low.
    void SetExternalLevels(std::uint8_t levels) { m_external = levels; }
    std::uint8_t Latch() const { return m_latch; }
    std::uint8_t Lines() const { return static_cast<std::uint8_t>(m_latch & m_external); }

  private:
    std::uint8_t m_latch = 0xFF;  // power-on: every line released high
    std::uint8_t m_external = 0xFF;
};

}  // namespace kv::emu
