// The I2C bus behind the bridge's master: the chips on it, each a slave at an 8-bit address (write
// form, read/write bit clear), and the one transfer the master drives at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace kv::emu {

// One chip on the bus, seen byte by byte as the master drives it.
class I2cSlave {
  public:
    virtual ~I2cSlave() = default;
    // A START or repeated START with this slave's address; `read` is the read/write bit. False:
    // the chip does not acknowledge its address.
    virtual bool Start(bool read) = 0;
    // A byte the master sends; false: not acknowledged.
    virtual bool Write(std::uint8_t byte) = 0;
    // A byte the master reads.
    virtual std::uint8_t Read() = 0;
    // STOP: the end of the transfer (a repeated START is not one).
    virtual void Stop() = 0;
};

class I2cBus {
  public:
    // `slave` answers at `address` (either form; the read/write bit is ignored). The bus does not
    // own it.
    void Attach(std::uint8_t address, I2cSlave* slave);
    // The chip at `address` stops acknowledging anything (a fault), or answers again.
    void SetNoAcknowledge(std::uint8_t address, bool never);
    void ClearNoAcknowledge();
    bool Present(std::uint8_t address) const;

    // START or repeated START with an address byte (read/write bit included); false when no chip
    // acknowledges it, which leaves no chip addressed.
    bool Start(std::uint8_t addressByte);
    // To the addressed chip; false without one or when it does not acknowledge.
    bool Write(std::uint8_t byte);
    // From the addressed chip; a bus nobody drives reads 0xFF.
    std::uint8_t Read();
    // STOP to the chip addressed since the last STOP, if any.
    void Stop();

  private:
    I2cSlave* Find(std::uint8_t address) const;

    std::map<std::uint8_t, I2cSlave*> m_slaves;
    std::set<std::uint8_t> m_noAcknowledge;
    I2cSlave* m_addressed = nullptr;
    // The chips that saw a START since the last STOP; each is told of the STOP.
    std::set<I2cSlave*> m_inTransfer;
};

}  // namespace kv::emu
