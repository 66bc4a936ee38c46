/*
 * Models the EEPROM as a state machine driven byte by byte by the I2C bus. Start chooses between
 * reading and collecting an address. Write goes through the high address byte, the low address
 * byte, then buffered data. Read streams from the current address, and Stop commits the buffer
 * unless the chip is write-protected.
 */
#include "emulator/board/Eeprom.h"

#include <algorithm>

namespace kv::emu {

Eeprom::Eeprom(std::span<const std::uint8_t, kSize> contents) {
    std::copy(contents.begin(), contents.end(), m_memory.begin());
}

bool Eeprom::Start(bool read) {
    // A repeated START abandons the data of an unfinished write: only a STOP writes.
    m_pendingWrites.clear();
    m_phase = read ? Phase::Reading : Phase::AddressHigh;
    return true;
}

bool Eeprom::Write(std::uint8_t byte) {
    switch (m_phase) {
        case Phase::AddressHigh:
            m_addressHigh = byte;
            m_phase = Phase::AddressLow;
            break;
        case Phase::AddressLow:
            // The address wraps at kSize: bytes 0x01, 0x05 give 0x105 % 256 = 0x05.
            m_address = ((std::size_t{m_addressHigh} << 8) | byte) % kSize;
            m_phase = Phase::Data;
            break;
        case Phase::Data: {
            m_pendingWrites.emplace_back(m_address, byte);
            // The address wraps inside its 16-byte page: after 0x1F comes 0x10, not 0x20.
            const std::size_t page = m_address - m_address % kPageSize;
            m_address = page + (m_address + 1) % kPageSize;
            break;
        }
        // Bytes sent in a read transfer, or after STOP, are not acknowledged.
        case Phase::Reading:
            return false;
    }
    return true;
}

std::uint8_t Eeprom::Read() {
    const std::uint8_t value = m_memory[m_address];
    // Unlike page writes, reads wrap over the whole memory: after 0xFF comes 0x00.
    m_address = (m_address + 1) % kSize;
    return value;
}

void Eeprom::Stop() {
    if (!m_pendingWrites.empty()) {
        // Counts whole transfers, not bytes; the buffered bytes are thrown away.
        if (m_writeProtect) {
            ++m_refusedWrites;
        } else {
            // Applied in order, so a later byte for the same address wins. More than 16 data bytes
            // wrap in the page and replace the earlier ones.
            for (const auto& [address, value] : m_pendingWrites) {
                m_memory[address] = value;
            }
        }
        m_pendingWrites.clear();
    }
    m_phase = Phase::Reading;
}

}  // namespace kv::emu
