/*
 * Implements the bridge's I2C master. Register writes store their value; 0x205 also feeds the
 * four-byte queue, and the command register copies the slave address, both sub-addresses and the
 * queue into a pending command. Tick counts bridge requests and runs that command after
 * kTransactionTicks of them. Execute drives the I2cBus through Send and OpenRead and tracks
 * whether a write or read transfer stays open between commands. Finish or Fail then set the status
 * that Read reports.
 */
#include "emulator/board/I2cMaster.h"

#include "emulator/board/BridgeRegisters.h"

namespace kv::emu {

using namespace bridge;

namespace {

std::uint8_t WriteForm(std::uint8_t slave) {
    return static_cast<std::uint8_t>(slave & 0xFE);
}
std::uint8_t ReadForm(std::uint8_t slave) {
    return static_cast<std::uint8_t>(slave | 0x01);
}

}  // namespace

I2cMaster::I2cMaster(I2cBus& bus) : m_bus(bus) {}

std::uint8_t I2cMaster::Read(std::uint16_t address) const {
    switch (address) {
        case kI2cStatus:
            if (m_stuck) {
                return kBusBusy;
            }
            // While a command waits, the status shows only busy, not the result of the previous
            // command.
            return m_pending.has_value() ? kBusBusy : m_status;
        case kI2cReadData:
            return m_readData;
        default:
            return Stored(address);
    }
}

void I2cMaster::Write(std::uint16_t address, std::uint8_t value) {
    switch (address) {
        case kI2cStatus:
        case kI2cReadData:
            return;  // read-only
        case kI2cWriteData:
            Stored(address) = value;
            // Bytes past the fourth are dropped; the queue empties when a command takes it or on
            // abort.
            if (m_queue.size() < kQueueSize) {
                m_queue.push_back(value);
            }
            return;
        case kI2cCommand:
            // The code is stored even if Begin ignores it, so reading 0x200 returns the last value
            // written.
            Stored(address) = value;
            Begin(value);
            return;
        default:
            Stored(address) = value;
            return;
    }
}

void I2cMaster::Tick() {
    if (!m_pending.has_value() || m_stuck) {
        return;
    }
    // Begin resets m_ticks, so with kTransactionTicks 2 the command runs on the second Tick after
    // it was written.
    if (++m_ticks >= kTransactionTicks) {
        // Cleared before Execute, so status reads right after it show the result Execute sets
        // rather than busy.
        const Command command = std::move(*m_pending);
        m_pending.reset();
        Execute(command);
    }
}

bool I2cMaster::SingleRegisterRead(std::uint8_t code) const {
    // 0x60 with the read bit set in 0x203 is the single-register read; it is exempt from the
    // bus-control gate.
    return code == kReadByte && (Stored(kI2cSlave) & 0x01) != 0;
}

void I2cMaster::Begin(std::uint8_t code) {
    if (code == kAbort) {
        Abort();
        return;
    }
    // A command in progress or an unacknowledged failure blocks every command except abort, which
    // was handled above.
    if (m_pending.has_value() || m_failed) {
        return;
    }
    switch (code) {
        case kWriteRegister:
            break;
        case kReadByte:
        case kReadLastByte:
        case kTransmitMore:
        case kTransmitStop:
        case kTransmitRead:
            // Queued transfers need bit 0 of 0x2FF. For example, 0x41 with 0x2FF at 0 is dropped,
            // and the queue is kept for a later command.
            if (!SingleRegisterRead(code) && (Stored(kI2cBusControl) & kQueuedTransfers) == 0) {
                return;
            }
            break;
        default:
            return;
    }
    // Register values are copied now, so writing 0x203-0x208 again does not change a pending
    // command.
    m_pending =
        Command{code, Stored(kI2cSlave), Stored(kI2cWriteSubAddress), Stored(kI2cReadSubAddress), m_queue};
    m_queue.clear();
    m_ticks = 0;
}

void I2cMaster::Abort() {
    m_pending.reset();
    m_queue.clear();
    // STOP goes out only if a transfer may be open or a failure is latched; abort then clears
    // everything, including the failure lock.
    if (m_transfer != Transfer::None || m_failed) {
        m_bus.Stop();
    }
    m_transfer = Transfer::None;
    m_failed = false;
    m_status = 0;
}

void I2cMaster::Execute(const Command& command) {
    switch (command.code) {
        case kWriteRegister: {
            // restart is true, so this always begins with a fresh START and the sub-address. The
            // queued bytes then follow in the same transfer, since restart is false.
            if (!Send(command.slave, {&command.writeSubAddress, 1}, true) ||
                !Send(command.slave, command.data, false)) {
                return Fail();
            }
            m_bus.Stop();
            m_transfer = Transfer::None;
            return Finish(kTransmitDone);
        }
        case kReadByte:
            // Single-register read: write form and sub-address, repeated START in read form, one
            // byte (read by OpenRead), then STOP.
            if ((command.slave & 0x01) != 0) {
                if (!Send(command.slave, {&command.readSubAddress, 1}, true) || !OpenRead(command.slave)) {
                    return Fail();
                }
                m_bus.Stop();
                m_transfer = Transfer::None;
                return Finish(kReadReady | kTransmitDone);
            }
            // Continues an open read with its next byte, or opens one and reads the first. The
            // transfer stays open, hence the busy bit.
            if (m_transfer == Transfer::Reading) {
                m_readData = m_bus.Read();
            } else if (!OpenRead(command.slave)) {
                return Fail();
            }
            return Finish(kReadReady | kBusBusy);
        case kReadLastByte:
            if (m_transfer == Transfer::Reading) {
                m_readData = m_bus.Read();
            } else if (!OpenRead(command.slave)) {
                return Fail();
            }
            m_bus.Stop();
            m_transfer = Transfer::None;
            return Finish(kReadReady);
        case kTransmitMore:
        case kTransmitStop:
        case kTransmitRead:
            // Keeps an open write transfer; after a read, or with no transfer open, Send starts
            // one (a repeated START after a read).
            if (!Send(command.slave, command.data, m_transfer != Transfer::Writing)) {
                return Fail();
            }
            if (command.code == kTransmitMore) {
                return Finish(kTransmitDone | kBusBusy);
            }
            if (command.code == kTransmitStop) {
                m_bus.Stop();
                m_transfer = Transfer::None;
                return Finish(kTransmitDone);
            }
            // kTransmitRead: a repeated START in read form fetches the first byte into 0x209.
            if (!OpenRead(command.slave)) {
                return Fail();
            }
            return Finish(kTransmitDone | kReadReady | kBusBusy);
        default:
            return;
    }
}

bool I2cMaster::Send(std::uint8_t slave, std::span<const std::uint8_t> bytes, bool restart) {
    // Starts a new transfer when asked to, or when no write transfer is open.
    if (restart || m_transfer != Transfer::Writing) {
        if (!m_bus.Start(WriteForm(slave))) {
            return false;
        }
        m_transfer = Transfer::Writing;
    }
    for (std::uint8_t byte : bytes) {
        // The first unacknowledged byte ends the send; the remaining bytes are not sent.
        if (!m_bus.Write(byte)) {
            return false;
        }
    }
    return true;
}

bool I2cMaster::OpenRead(std::uint8_t slave) {
    if (!m_bus.Start(ReadForm(slave))) {
        return false;
    }
    m_transfer = Transfer::Reading;
    // The first byte is fetched when the transfer opens, so 0x209 already holds it when ReadReady
    // is reported.
    m_readData = m_bus.Read();
    return true;
}

void I2cMaster::Finish(std::uint8_t status) {
    m_status = status;
}

// Latches status 0x18 (busy and no-acknowledge); m_failed makes Begin ignore everything until an
// abort.
void I2cMaster::Fail() {
    m_bus.Stop();
    m_transfer = Transfer::None;
    m_failed = true;
    m_status = kBusBusy | kNoAcknowledge;
}

}  // namespace kv::emu
