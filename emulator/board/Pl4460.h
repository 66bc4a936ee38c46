// The PL4460 video chip at I2C address 0x90. Its registers are paged: register 0xF0 selects the
// page, registers 0x00-0xEF are those of the selected page and 0xF0-0xFF are the same on every
// page. Page 2 register 0x3A is read-only and reports lock (bit 0 clear) and copy protection
// (bits 5-4) from a signal model plugged in by whoever produces the input; without one it reads
// 0x01 (no lock). A reset (the bridge's line to it) returns every register to zero and page 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/board/RegisterChip.h"

namespace kv::emu {

class Pl4460;

class Pl4460SignalModel {
  public:
    virtual ~Pl4460SignalModel() = default;
    // The value of the status register (page 2, 0x3A) for the chip as programmed; nothing keeps
    // its power-on value. Called with the board's lock held.
    virtual std::optional<std::uint8_t> StatusRegister(const Pl4460& chip) = 0;
};

class Pl4460 final : public RegisterChip {
  public:
    static constexpr std::uint8_t kPageSelect = 0xF0;
    static constexpr std::uint8_t kFirstShared = 0xF0;
    static constexpr std::uint8_t kStatusPage = 0x02;
    static constexpr std::uint8_t kStatusRegister = 0x3A;

    Pl4460();

    void Reset();
    void SetSignalModel(std::shared_ptr<Pl4460SignalModel> model) { m_signal = std::move(model); }
    std::uint8_t Page() const { return m_shared[0]; }
    // The video connector the board routes to the chip's input (the board's mux, not the chip:
    // a reset keeps it).
    void SetConnector(std::size_t connector) { m_connector = connector; }
    std::size_t Connector() const { return m_connector; }
    // The register as stored, on any page (0xF0-0xFF ignore the page).
    std::uint8_t Register(std::uint8_t page, std::uint8_t reg) const;
    // What a read of `reg` on the selected page returns.
    std::uint8_t Peek(std::uint8_t reg);

  protected:
    void Store(std::uint8_t reg, std::uint8_t value) override;
    std::uint8_t Load(std::uint8_t reg) override { return Peek(reg); }

  private:
    static constexpr std::size_t kPageSize = kFirstShared;

    std::vector<std::uint8_t> m_pages;  // 256 pages of kPageSize registers
    std::array<std::uint8_t, 0x100 - kFirstShared> m_shared{};
    std::shared_ptr<Pl4460SignalModel> m_signal;
    std::size_t m_connector = 0;
};

}  // namespace kv::emu
