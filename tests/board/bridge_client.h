// Register requests to a board as the USB bridge receives them, for tests that talk to the board
// directly.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/board/Board.h"
#include "emulator/board/BridgeRegisters.h"

namespace kv::emu::test {

class BridgeClient {
  public:
    explicit BridgeClient(Board& board) : m_board(board) {}

    std::uint8_t Read(std::uint16_t address) {
        std::uint8_t byte = 0;
        const Reply reply = m_board.OnVendorRequest(Setup{0xC0, 0x00, 0, address, 1}, {&byte, 1});
        EXPECT_EQ(reply.outcome, Outcome::Ack) << "read " << address;
        return byte;
    }
    void Write(std::uint16_t address, std::uint8_t value) {
        const Reply reply = m_board.OnVendorRequest(Setup{0x40, 0x01, value, address, 0}, {});
        EXPECT_EQ(reply.outcome, Outcome::Ack) << "write " << address;
    }
    Outcome Send(const Setup& setup, std::vector<std::uint8_t> data = {}) {
        data.resize(setup.length);
        return m_board.OnVendorRequest(setup, data).outcome;
    }

    void Command(std::uint8_t command) { Write(bridge::kI2cCommand, command); }
    std::uint8_t Status() { return Read(bridge::kI2cStatus); }
    // Polls the status until the command in progress is done; the status then.
    std::uint8_t Settle() {
        std::uint8_t status = Status();
        for (int polls = 1; status == bridge::kBusBusy && polls < 8; ++polls) {
            status = Status();
        }
        return status;
    }
    void Queue(std::vector<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) {
            Write(bridge::kI2cWriteData, byte);
        }
    }
    void QueuedTransfers(bool on) { Write(bridge::kI2cBusControl, on ? 0x01 : 0x00); }

  private:
    Board& m_board;
};

}  // namespace kv::emu::test
