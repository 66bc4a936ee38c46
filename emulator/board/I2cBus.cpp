/*
 * Routes the master's operations to the attached slaves, keyed by the write form of their address.
 * Start looks up a slave and addresses it; Write and Read then go to that slave. Stop tells every
 * slave started since the last STOP, including one left behind by a repeated START.
 */
#include "emulator/board/I2cBus.h"

namespace kv::emu {

namespace {

// Clears the read/write bit, so 0xA0 and 0xA1 use the same entry.
std::uint8_t WriteForm(std::uint8_t address) {
    return static_cast<std::uint8_t>(address & 0xFE);
}

}  // namespace

void I2cBus::Attach(std::uint8_t address, I2cSlave* slave) {
    // Attaching a second slave at the same address replaces the first.
    m_slaves[WriteForm(address)] = slave;
}

void I2cBus::SetNoAcknowledge(std::uint8_t address, bool never) {
    if (never) {
        m_noAcknowledge.insert(WriteForm(address));
    } else {
        m_noAcknowledge.erase(WriteForm(address));
    }
}

void I2cBus::ClearNoAcknowledge() {
    m_noAcknowledge.clear();
}

bool I2cBus::Present(std::uint8_t address) const {
    return Find(address) != nullptr;
}

I2cSlave* I2cBus::Find(std::uint8_t address) const {
    const auto found = m_slaves.find(WriteForm(address));
    // A muted address looks absent: Present returns false and Start fails.
    if (found == m_slaves.end() || m_noAcknowledge.count(WriteForm(address)) != 0) {
        return nullptr;
    }
    return found->second;
}

bool I2cBus::Start(std::uint8_t addressByte) {
    m_addressed = Find(addressByte);
    if (m_addressed == nullptr) {
        return false;
    }
    // Recorded before the slave's own Start, so a slave that refuses its address still receives
    // the STOP.
    m_inTransfer.insert(m_addressed);
    // After a refusal no chip is addressed: Write fails and Read returns 0xFF until the next
    // successful Start.
    if (!m_addressed->Start((addressByte & 0x01) != 0)) {
        m_addressed = nullptr;
        return false;
    }
    return true;
}

bool I2cBus::Write(std::uint8_t byte) {
    return m_addressed != nullptr && m_addressed->Write(byte);
}

std::uint8_t I2cBus::Read() {
    return m_addressed != nullptr ? m_addressed->Read() : 0xFF;
}

void I2cBus::Stop() {
    // Being a set, it holds each slave once, so a slave started several times gets a single Stop.
    for (I2cSlave* slave : m_inTransfer) {
        slave->Stop();
    }
    m_inTransfer.clear();
    m_addressed = nullptr;
}

}  // namespace kv::emu
