// The bridge's I2C master: registers 0x200-0x2FF as a state machine over the I2C bus.
//
// Registers: 0x203 slave address byte, 0x204 sub-address of single-register writes, 0x205 data
// queue (four bytes; a fifth byte before a transmission is dropped), 0x208 sub-address of
// single-register reads, 0x209 the byte last read, 0x201 status, 0x200 command, 0x2FF bus
// control. The others in the range are plain storage.
//
// Commands (0x200):
//   0x05  START, 0x203 (write form), 0x204, the queued bytes, STOP.
//   0x60  with 0x203 in read form: START, write form, 0x208, repeated START, read form, one byte,
//         STOP (single-register read). Otherwise: read the next byte of the open read transfer,
//         or open one (START with the read form of 0x203) and read its first byte.
//   0x20  read one more byte and STOP (opening a read transfer first if none is open).
//   0x41  send the queued bytes, keeping the bus (START with 0x203 first if no write transfer is
//         open).
//   0x01  the same, then STOP.
//   0x21  the same, then repeated START with the read form of 0x203 and read the first byte.
//   0x80  abort: drop the command in progress and the queue, STOP, idle status. Always accepted.
// Every other value is ignored. 0x41, 0x01, 0x21, 0x20 and the read-transfer form of 0x60 are
// queued transfers: they are ignored unless bit 0 of 0x2FF is set.
//
// Timing: the bus runs at its own pace, measured in the bridge's requests. A command takes
// kTransactionTicks requests after the one that wrote it; until then the status shows only bit 4
// (bus busy), so the first status poll after a command always finds it in progress, the second
// finds it done. A command written while another is in progress is ignored (abort excepted).
//
// Status (0x201) once a command is done: bit 2 after a transmission, bit 0 when a byte waits in
// 0x209, bit 4 while a transfer is left open between START and STOP. When a chip does not
// acknowledge, the master sends STOP and holds bits 4 and 3 until it is aborted, ignoring other
// commands. Stuck (the i2c-busy fault): commands never finish and the status reads 0x10.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/board/I2cBus.h"

namespace kv::emu {

class I2cMaster {
  public:
    static constexpr unsigned kTransactionTicks = 2;
    static constexpr std::size_t kQueueSize = 4;

    explicit I2cMaster(I2cBus& bus);

    static bool Owns(std::uint16_t address) { return address >= 0x200 && address <= 0x2FF; }
    std::uint8_t Read(std::uint16_t address) const;
    void Write(std::uint16_t address, std::uint8_t value);
    // One request of the bridge has passed.
    void Tick();
    void SetStuck(bool stuck) { m_stuck = stuck; }

  private:
    enum class Transfer { None, Writing, Reading };
    struct Command {
        std::uint8_t code = 0;
        std::uint8_t slave = 0;
        std::uint8_t writeSubAddress = 0;
        std::uint8_t readSubAddress = 0;
        std::vector<std::uint8_t> data;
    };

    std::uint8_t& Stored(std::uint16_t address) { return m_registers[address - 0x200]; }
    std::uint8_t Stored(std::uint16_t address) const { return m_registers[address - 0x200]; }
    bool SingleRegisterRead(std::uint8_t code) const;
    void Begin(std::uint8_t code);
    void Abort();
    void Execute(const Command& command);
    // Opens a write transfer (or keeps the open one unless `restart`) and sends `bytes`.
    bool Send(std::uint8_t slave, std::span<const std::uint8_t> bytes, bool restart);
    // Opens a read transfer (repeated START if another is open) and reads its first byte.
    bool OpenRead(std::uint8_t slave);
    void Finish(std::uint8_t status);
    void Fail();

    I2cBus& m_bus;
    std::array<std::uint8_t, 0x100> m_registers{};
    std::vector<std::uint8_t> m_queue;
    std::optional<Command> m_pending;
    unsigned m_ticks = 0;
    Transfer m_transfer = Transfer::None;
    bool m_failed = false;
    bool m_stuck = false;
    std::uint8_t m_status = 0;
    std::uint8_t m_readData = 0xFF;
};

}  // namespace kv::emu
