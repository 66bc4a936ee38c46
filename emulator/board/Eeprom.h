// The configuration EEPROM at I2C address 0xA0: 256 bytes with two-byte addresses, high byte
// first (the address wraps at the end of the memory). A write transfer sends the two address bytes
// and then data; the data is written at STOP, within the 16-byte page of the start address
// (wrapping inside it, as page writes do). While the write-protect line is active the chip still
// acknowledges everything but writes nothing. Reads continue from the current address, which a
// write transfer's address bytes set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "emulator/board/I2cBus.h"

namespace kv::emu {

class Eeprom final : public I2cSlave {
  public:
    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kPageSize = 16;

    explicit Eeprom(std::span<const std::uint8_t, kSize> contents);

    bool Start(bool read) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read() override;
    void Stop() override;

    void SetWriteProtect(bool active) { m_writeProtect = active; }
    const std::array<std::uint8_t, kSize>& Contents() const { return m_memory; }
    // Write transfers that ended while the chip was write-protected.
    unsigned RefusedWrites() const { return m_refusedWrites; }

  private:
    enum class Phase { AddressHigh, AddressLow, Data, Reading };

    std::array<std::uint8_t, kSize> m_memory{};
    Phase m_phase = Phase::Reading;
    std::uint8_t m_addressHigh = 0;
    std::size_t m_address = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> m_pendingWrites;
    bool m_writeProtect = false;
    unsigned m_refusedWrites = 0;
};

}  // namespace kv::emu
