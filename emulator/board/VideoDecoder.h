// The analog video decoder at I2C address 0x88: 256 registers. Most hold what was written; the
// identification register 0x00 and the status registers 0x01 (signal lock), 0x30 (copy
// protection), 0x4F, 0x53 and 0x54 (CGMS-A) are read-only and report what the decoder sees at its
// inputs. That comes from a signal model plugged in by whoever produces the input signal; without
// one the status registers keep their power-on values (0x01 = 0x80: no signal).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "emulator/board/RegisterChip.h"

namespace kv::emu {

using DecoderRegisters = std::array<std::uint8_t, 256>;

class DecoderSignalModel {
  public:
    virtual ~DecoderSignalModel() = default;
    // The value of status register `reg` (one of 0x01, 0x30, 0x4F, 0x53, 0x54) while the decoder
    // is programmed as `programmed` says (input select 0x02, standard 0x1C and 0x0C, ...);
    // nothing keeps the register's power-on value. Called with the board's lock held: it must not
    // call back into the board.
    virtual std::optional<std::uint8_t> StatusRegister(std::uint8_t reg,
                                                       const DecoderRegisters& programmed) = 0;
};

class VideoDecoder final : public RegisterChip {
  public:
    // The identification value that register 0x00 reports.
    static constexpr std::uint8_t kDefaultRevision = 0x59;

    explicit VideoDecoder(std::uint8_t revision = kDefaultRevision);

    static bool IsStatusRegister(std::uint8_t reg);
    void SetSignalModel(std::shared_ptr<DecoderSignalModel> model) { m_signal = std::move(model); }
    // What a read of `reg` returns, without moving the register pointer.
    std::uint8_t Peek(std::uint8_t reg);
    const DecoderRegisters& Registers() const { return m_registers; }

  protected:
    void Store(std::uint8_t reg, std::uint8_t value) override;
    std::uint8_t Load(std::uint8_t reg) override { return Peek(reg); }

  private:
    DecoderRegisters m_registers{};
    std::shared_ptr<DecoderSignalModel> m_signal;
};

}  // namespace kv::emu
