/*
 * Keeps the decoder's 256 registers: power-on values set at construction, writes stored except to
 * read-only registers. Reads of status registers are answered by the plugged signal model, falling
 * back to the stored byte when there is no model or it returns nothing.
 */
#include "emulator/board/VideoDecoder.h"

#include <algorithm>
#include <utility>

namespace kv::emu {

namespace {

constexpr std::uint8_t kStatusRegisters[] = {0x00, 0x01, 0x30, 0x4F, 0x53, 0x54};

// Power-on values other than zero: no signal, no CGMS-A data, input 0, NTSC, neutral picture.
constexpr std::pair<std::uint8_t, std::uint8_t> kPowerOn[] = {
    {0x01, 0x80}, {0x02, 0x40}, {0x06, 0x42}, {0x0C, 0x18}, {0x11, 0x80},
    {0x12, 0x58}, {0x13, 0x80}, {0x14, 0x80}, {0x1C, 0x08}, {0x53, 0x80},
};

}  // namespace

VideoDecoder::VideoDecoder(std::uint8_t revision) {
    for (const auto& [reg, value] : kPowerOn) {
        m_registers[reg] = value;
    }
    m_registers[0x00] = revision;
}

bool VideoDecoder::IsStatusRegister(std::uint8_t reg) {
    return std::find(std::begin(kStatusRegisters), std::end(kStatusRegisters), reg) !=
           std::end(kStatusRegisters);
}

std::uint8_t VideoDecoder::Peek(std::uint8_t reg) {
    // Register 0x00 always comes from storage and holds the revision. Without a model, or when the
    // model returns nothing, the stored power-on value is read, so 0x01 stays 0x80.
    if (reg != 0x00 && m_signal != nullptr && IsStatusRegister(reg)) {
        if (const std::optional<std::uint8_t> value = m_signal->StatusRegister(reg, m_registers)) {
            return *value;
        }
    }
    return m_registers[reg];
}

void VideoDecoder::Store(std::uint8_t reg, std::uint8_t value) {
    // Writes to read-only registers, 0x00 included, are dropped, so the revision and power-on
    // status survive any write.
    if (!IsStatusRegister(reg)) {
        m_registers[reg] = value;
    }
}

}  // namespace kv::emu
