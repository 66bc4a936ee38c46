// A chip with 8-bit sub-addressed registers, as the video decoder and the PL4460 are: the first
// byte of a write transfer sets the register pointer, further bytes are written from there on and
// reads continue from it, the pointer advancing by one per byte (wrapping at 0xFF).
#pragma once

#include <cstdint>

#include "emulator/board/I2cBus.h"

namespace kv::emu {

class RegisterChip : public I2cSlave {
  public:
    bool Start(bool read) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read() override;
    void Stop() override;

  protected:
    virtual void Store(std::uint8_t reg, std::uint8_t value) = 0;
    virtual std::uint8_t Load(std::uint8_t reg) = 0;

  private:
    std::uint8_t m_pointer = 0;
    bool m_pointerNext = false;
};

}  // namespace kv::emu
