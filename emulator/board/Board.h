// The board behind the USB bridge: the bridge's register file, reached by the vendor requests
// 0x00 (read one register: device-to-host, wIndex the address, one byte back) and 0x01 (write one:
// host-to-device, wIndex the address, the value in the low byte of wValue), its I2C master
// (I2cMaster.h) and the chips on the I2C bus, which depend on the model (BoardLayout.h).
//
// Registers the board acts on (BridgeRegisters.h): 0x000 bit 3 is the PL4460's reset line (a
// falling edge resets it), bit 5 the analog power-on (a rising edge restarts the audio stream
// with its start marker) and bits 7-6 the GPIO data of 7E31:6525, whose reads show the outside
// world's levels on lines that 0x002 bits 7-6 leave as inputs; 0x001 = 0x01 write-protects the
// EEPROM; 0x100 bit 7, 0x103 and 0x110-0x117 are the capture enable, VBI capture and window that
// the video side reads through Capture(); 0x200-0x2FF belong to the I2C master; on 7E31:6523
// bit 1 of 0x000 routes connector 1 (set) or 0 to the PL4460's input. Every other
// address below 0x1000 is storage; requests for addresses above, other requests and requests of
// the wrong direction are stalled. Power-on values are 0 except 0x001 = 0x01.
//
// Every vendor request the board receives is one tick of the I2C master's clock. The board takes
// its own lock; the accessors below may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/UsbDevice.h"
#include "emulator/board/BoardLayout.h"
#include "emulator/board/BoardOptions.h"
#include "emulator/board/Eeprom.h"
#include "emulator/board/GpioExpander.h"
#include "emulator/board/I2cBus.h"
#include "emulator/board/I2cMaster.h"
#include "emulator/board/Pl4460.h"
#include "emulator/board/Signal.h"
#include "emulator/board/VideoDecoder.h"
#include "emulator/stream/StreamView.h"

namespace kv::emu {

// The capture registers as the video side of the device needs them.
struct CaptureRegisters {
    bool enabled = false;               // 0x100 bit 7
    bool vbiLines = false;              // 0x103 = 0x01
    std::uint16_t horizontalStart = 0;  // bytes
    std::uint16_t verticalStart = 0;    // lines
    std::uint16_t horizontalEnd = 0;
    std::uint16_t verticalEnd = 0;
};

class Board final : public VendorRequestHandler {
  public:
    // A board for the model of `config` with the built-in EEPROM image.
    explicit Board(const DeviceConfig& config);
    // Null with `error` set when an option does not fit (EEPROM size, a GPIO port the model lacks).
    static std::shared_ptr<Board> Create(const DeviceConfig& config, const BoardOptions& options,
                                         std::string& error);

    Reply OnVendorRequest(const Setup& setup, std::span<std::uint8_t> data) override;
    // i2c-busy and i2c-nak (Faults.h); false for faults of another kind.
    bool InjectFault(const Fault& fault) override;
    void ClearFaults() override;

    const BoardLayout& Layout() const { return m_layout; }
    // The value a register read would return, without its effect on the I2C master's clock.
    std::uint8_t PeekRegister(std::uint16_t address) const;
    CaptureRegisters Capture() const;
    // The capture registers with the decoder's scaling, standard class and received picture.
    StreamView StreamState() const;

    // Chip state; nothing when the board has no such chip.
    std::optional<std::uint8_t> DecoderRegister(std::uint8_t reg) const;
    std::optional<std::uint8_t> Pl4460Page() const;
    std::optional<std::uint8_t> Pl4460Register(std::uint8_t page, std::uint8_t reg) const;
    std::array<std::uint8_t, Eeprom::kSize> EepromContents() const;
    unsigned RefusedEepromWrites() const;
    // The levels on a port's lines, and what the board drives on them (expander latch, or the
    // bridge's data bits for its output lines and 1 for its inputs).
    std::optional<std::uint8_t> GpioLines(GpioPort port) const;
    std::optional<std::uint8_t> GpioLatch(GpioPort port) const;
    // What the outside world presents on a port's lines; false when the board lacks the port.
    bool SetGpioInputs(GpioPort port, std::uint8_t levels);

    // The input signal as the chips report it (see VideoDecoder.h and Pl4460.h).
    void SetDecoderSignalModel(std::shared_ptr<DecoderSignalModel> model);
    void SetPl4460SignalModel(std::shared_ptr<Pl4460SignalModel> model);
    // The signal at the video connectors (Signal.h), plugged into the decoder and the PL4460.
    // Create and AttachBoard plug one as the options say; a board built directly has none.
    void PlugSignal(std::shared_ptr<InputSignal> signal);
    // The plugged signal, to change while the device runs (thread-safe); null when none.
    std::shared_ptr<InputSignal> Signal() const;

  private:
    Board(const DeviceConfig& config, std::span<const std::uint8_t, Eeprom::kSize> eeprom);

    std::uint8_t ReadLocked(std::uint16_t address) const;
    void WriteLocked(std::uint16_t address, std::uint8_t value);
    std::uint8_t BridgeGpioLinesLocked() const;
    GpioExpander* Expander(GpioPort port) const;

    const BoardLayout m_layout;
    mutable std::mutex m_lock;
    std::array<std::uint8_t, 0x1000> m_registers{};
    std::uint8_t m_bridgeGpioInputs = 0xFF;
    std::uint32_t m_analogPowerOns = 0;
    std::int32_t m_audioPpm = 0;
    I2cBus m_bus;
    I2cMaster m_master{m_bus};
    Eeprom m_eeprom;
    std::unique_ptr<VideoDecoder> m_decoder;
    std::unique_ptr<Pl4460> m_pl4460;
    std::unique_ptr<GpioExpander> m_gpio40;
    std::unique_ptr<GpioExpander> m_gpio42;
    std::shared_ptr<InputSignal> m_signal;
};

// Plugs a board for the device's model into `device` as its vendor request handler. Null with
// `error` set when an option does not fit the model.
std::shared_ptr<Board> AttachBoard(UsbDevice& device, const BoardOptions& options, std::string& error);
// The same with the built-in EEPROM image, idle GPIO inputs and the default signal; it cannot fail.
std::shared_ptr<Board> AttachBoard(UsbDevice& device);

}  // namespace kv::emu
