/*
 * Emulates the board behind the bridge as a register file reached by the two vendor requests, with
 * every access made under the board's own lock. The constructor attaches the EEPROM, and whichever
 * chips the model's layout calls for, to the I2C bus. Addresses the I2C master owns go to it
 * rather than to storage. Writes to the general control register also drive the chips and
 * counters, which StreamState later gathers with the capture registers into a StreamView.
 * AttachBoard builds a board and plugs it into a UsbDevice both as its vendor handler and, through
 * a weak reference, as the state behind its stream source.
 */
#include "emulator/board/Board.h"

#include "emulator/board/BridgeRegisters.h"
#include "emulator/stream/BoardStreams.h"

namespace kv::emu {

using namespace bridge;

namespace {

constexpr std::uint8_t kReadRegisterRequest = 0x00;
constexpr std::uint8_t kWriteRegisterRequest = 0x01;

// Bus addresses at which the constructor attaches each chip; a chip the layout lacks is never
// attached.
constexpr std::uint8_t kDecoderAddress = 0x88;
constexpr std::uint8_t kPl4460Address = 0x90;
constexpr std::uint8_t kEepromAddress = 0xA0;
constexpr std::uint8_t kGpio40Address = 0x40;
constexpr std::uint8_t kGpio42Address = 0x42;
// 7E31:6523's input mux in the general control register.
constexpr std::uint8_t kPl4460InputSelect = 0x02;
constexpr std::uint8_t kAnalogPowerOn = 0x20;
// Decoder register indices that StreamState reads for the horizontal scale and the line standard.
constexpr std::uint8_t kDecoderScaling = 0x0E;
constexpr std::uint8_t kDecoderStandard = 0x1C;

}  // namespace

Board::Board(const DeviceConfig& config) : Board(config, BuiltInEepromImage(config)) {}

// The write-protect register and the EEPROM start out protected together, so a read of 0x001
// matches the EEPROM's state until the host writes it. The bus keeps raw pointers to chips the
// board itself owns.
Board::Board(const DeviceConfig& config, std::span<const std::uint8_t, Eeprom::kSize> eeprom)
    : m_layout(LayoutOf(config.vendorId, config.productId)), m_eeprom(eeprom) {
    m_registers[kEepromWriteProtect] = 0x01;
    m_eeprom.SetWriteProtect(true);
    m_bus.Attach(kEepromAddress, &m_eeprom);
    if (m_layout.decoder) {
        m_decoder = std::make_unique<VideoDecoder>();
        m_bus.Attach(kDecoderAddress, m_decoder.get());
    }
    if (m_layout.pl4460) {
        m_pl4460 = std::make_unique<Pl4460>();
        m_bus.Attach(kPl4460Address, m_pl4460.get());
    }
    if (m_layout.gpioExpanders) {
        m_gpio40 = std::make_unique<GpioExpander>();
        m_gpio42 = std::make_unique<GpioExpander>();
        m_bus.Attach(kGpio40Address, m_gpio40.get());
        m_bus.Attach(kGpio42Address, m_gpio42.get());
    }
}

// The constructor that takes an image is private, so that board is built with new rather than
// make_shared. GPIO inputs apply in order, and the first port the model lacks discards the whole
// board.
std::shared_ptr<Board> Board::Create(const DeviceConfig& config, const BoardOptions& options,
                                     std::string& error) {
    std::shared_ptr<Board> board;
    if (options.eeprom.has_value()) {
        if (options.eeprom->size() != Eeprom::kSize) {
            error = "an EEPROM image holds exactly " + std::to_string(Eeprom::kSize) + " bytes, not " +
                    std::to_string(options.eeprom->size());
            return nullptr;
        }
        board.reset(new Board(
            config, std::span<const std::uint8_t, Eeprom::kSize>(options.eeprom->data(), Eeprom::kSize)));
    } else {
        board = std::make_shared<Board>(config);
    }
    for (const GpioInput& input : options.gpioInputs) {
        if (!board->SetGpioInputs(input.port, input.levels)) {
            error = std::string("this model has no GPIO port ") + GpioPortName(input.port);
            return nullptr;
        }
    }
    board->PlugSignal(std::make_shared<InputSignal>(options.signal));
    board->m_audioPpm = options.audioPpm;
    return board;
}

// The tick comes before any check, so stalled requests also advance the I2C master's clock.
Reply Board::OnVendorRequest(const Setup& setup, std::span<std::uint8_t> data) {
    std::lock_guard lock(m_lock);
    m_master.Tick();
    if (setup.Recipient() != kRecipientDevice || setup.index >= kRegisterSpace) {
        return Reply::Stall();
    }
    switch (setup.request) {
        case kReadRegisterRequest:
            // A read answers one byte whatever wLength asks for, and needs room for it.
            if (!setup.DeviceToHost() || data.empty()) {
                return Reply::Stall();
            }
            data[0] = ReadLocked(setup.index);
            return Reply::Ack(1);
        case kWriteRegisterRequest:
            if (setup.DeviceToHost()) {
                return Reply::Stall();
            }
            // The data stage is ignored, yet the ack reports all of it as moved.
            WriteLocked(setup.index, static_cast<std::uint8_t>(setup.value & 0xFF));
            return Reply::Ack(data.size());
        default:
            return Reply::Stall();
    }
}

bool Board::InjectFault(const Fault& fault) {
    std::lock_guard lock(m_lock);
    switch (fault.kind) {
        case FaultKind::I2cBusy:
            m_master.SetStuck(true);
            return true;
        case FaultKind::I2cNoAcknowledge:
            // The fault's value is taken as the bus address, cut to its low byte.
            m_bus.SetNoAcknowledge(static_cast<std::uint8_t>(fault.value), true);
            return true;
        default:
            return false;
    }
}

// Clears both board faults, whichever of them was injected.
void Board::ClearFaults() {
    std::lock_guard lock(m_lock);
    m_master.SetStuck(false);
    m_bus.ClearNoAcknowledge();
}

// Unlike a vendor read, this gives no tick; addresses past the register space read as 0xFF instead
// of stalling.
std::uint8_t Board::PeekRegister(std::uint16_t address) const {
    std::lock_guard lock(m_lock);
    return address < kRegisterSpace ? ReadLocked(address) : 0xFF;
}

CaptureRegisters Board::Capture() const {
    std::lock_guard lock(m_lock);
    // Reads a little-endian pair: 0x34 at low and 0x12 at low+1 give 0x1234.
    auto word = [this](std::uint16_t low) {
        return static_cast<std::uint16_t>(m_registers[low] | (m_registers[low + 1] << 8));
    };
    CaptureRegisters capture;
    capture.enabled = (m_registers[kCaptureControl] & kCaptureEnable) != 0;
    // Only the exact value 0x01 turns VBI capture on.
    capture.vbiLines = m_registers[kVbiCapture] == 0x01;
    capture.horizontalStart = word(kWindowFirst);
    capture.verticalStart = word(kWindowFirst + 2);
    capture.horizontalEnd = word(kWindowFirst + 4);
    capture.verticalEnd = word(kWindowFirst + 6);
    return capture;
}

StreamView Board::StreamState() const {
    // Capture takes the lock itself, so it must run before the lock here is taken; std::mutex is
    // not recursive.
    const CaptureRegisters capture = Capture();
    std::lock_guard lock(m_lock);
    StreamView view;
    view.captureEnabled = capture.enabled;
    view.vbiLines = capture.vbiLines;
    view.horizontalStart = capture.horizontalStart;
    view.verticalStart = capture.verticalStart;
    view.horizontalEnd = capture.horizontalEnd;
    view.verticalEnd = capture.verticalEnd;
    view.analogPowerOns = m_analogPowerOns;
    view.audioPpm = m_audioPpm;
    std::optional<std::size_t> connector;
    std::optional<LineStandard> lines;
    // When a board has both chips, the decoder alone supplies the scale, connector and standard.
    if (m_decoder != nullptr) {
        const DecoderRegisters& programmed = m_decoder->Registers();
        // A low nibble of 2 or 4 scales by that factor; any other value leaves the width unscaled.
        switch (programmed[kDecoderScaling] & 0x0F) {
            case 0x02:
                view.horizontalScale = 2;
                break;
            case 0x04:
                view.horizontalScale = 4;
                break;
            default:
                view.horizontalScale = 1;
                break;
        }
        connector = InputSignal::DecoderConnector(programmed);
        lines = InputSignal::DecoderClass(programmed[kDecoderStandard]);
    } else if (m_pl4460 != nullptr) {
        // The PL4460 delivers its lines three bytes earlier than the decoder.
        view.lineOrigin = 0;
        connector = m_pl4460->Connector();
        lines = InputSignal::Pl4460Class(*m_pl4460);
    }
    // Without a chip, or with settings the chip's class function does not classify, 525 lines are
    // assumed.
    view.lines = lines.value_or(LineStandard::Lines525);
    // Without a plugged signal, the pattern, CGMS, Macrovision and caption fields keep
    // StreamView's defaults.
    if (m_signal != nullptr) {
        view.pattern = m_signal->LockedPattern(connector, lines);
        const SignalOptions options = m_signal->Options();
        view.cgms = options.cgms;
        view.macrovision = options.macrovision;
        view.captions = options.captions;
    }
    return view;
}

std::optional<std::uint8_t> Board::DecoderRegister(std::uint8_t reg) const {
    std::lock_guard lock(m_lock);
    return m_decoder != nullptr ? std::optional<std::uint8_t>(m_decoder->Peek(reg)) : std::nullopt;
}

std::optional<std::uint8_t> Board::Pl4460Page() const {
    std::lock_guard lock(m_lock);
    return m_pl4460 != nullptr ? std::optional<std::uint8_t>(m_pl4460->Page()) : std::nullopt;
}

std::optional<std::uint8_t> Board::Pl4460Register(std::uint8_t page, std::uint8_t reg) const {
    std::lock_guard lock(m_lock);
    return m_pl4460 != nullptr ? std::optional<std::uint8_t>(m_pl4460->Register(page, reg)) : std::nullopt;
}

std::array<std::uint8_t, Eeprom::kSize> Board::EepromContents() const {
    std::lock_guard lock(m_lock);
    return m_eeprom.Contents();
}

unsigned Board::RefusedEepromWrites() const {
    std::lock_guard lock(m_lock);
    return m_eeprom.RefusedWrites();
}

// Takes no lock; every caller shown already holds it. The bridge's own port is not an expander and
// gives null, so callers handle it first.
GpioExpander* Board::Expander(GpioPort port) const {
    switch (port) {
        case GpioPort::Expander40:
            return m_gpio40.get();
        case GpioPort::Expander42:
            return m_gpio42.get();
        case GpioPort::Bridge:
            break;
    }
    return nullptr;
}

std::optional<std::uint8_t> Board::GpioLines(GpioPort port) const {
    std::lock_guard lock(m_lock);
    if (port == GpioPort::Bridge) {
        return m_layout.bridgeGpio ? std::optional<std::uint8_t>(BridgeGpioLinesLocked()) : std::nullopt;
    }
    const GpioExpander* expander = Expander(port);
    return expander != nullptr ? std::optional<std::uint8_t>(expander->Lines()) : std::nullopt;
}

std::optional<std::uint8_t> Board::GpioLatch(GpioPort port) const {
    std::lock_guard lock(m_lock);
    if (port == GpioPort::Bridge) {
        if (!m_layout.bridgeGpio) {
            return std::nullopt;
        }
        // Output lines show the data bits the bridge drives, and input lines read 1. With GPIO at
        // bits 7-6, direction 0x40 and control 0x00, the latch is 0x80.
        const std::uint8_t outputs = m_registers[kGpioDirection] & kGpioLines;
        return static_cast<std::uint8_t>(((m_registers[kGeneralControl] & outputs) | ~outputs) & kGpioLines);
    }
    const GpioExpander* expander = Expander(port);
    return expander != nullptr ? std::optional<std::uint8_t>(expander->Latch()) : std::nullopt;
}

bool Board::SetGpioInputs(GpioPort port, std::uint8_t levels) {
    std::lock_guard lock(m_lock);
    if (port == GpioPort::Bridge) {
        if (!m_layout.bridgeGpio) {
            return false;
        }
        // Only the GPIO bits of these levels matter; BridgeGpioLinesLocked masks off the rest.
        m_bridgeGpioInputs = levels;
        return true;
    }
    GpioExpander* expander = Expander(port);
    if (expander == nullptr) {
        return false;
    }
    expander->SetExternalLevels(levels);
    return true;
}

// Does nothing on a model without a decoder; a later PlugSignal replaces this model.
void Board::SetDecoderSignalModel(std::shared_ptr<DecoderSignalModel> model) {
    std::lock_guard lock(m_lock);
    if (m_decoder != nullptr) {
        m_decoder->SetSignalModel(std::move(model));
    }
}

void Board::SetPl4460SignalModel(std::shared_ptr<Pl4460SignalModel> model) {
    std::lock_guard lock(m_lock);
    if (m_pl4460 != nullptr) {
        m_pl4460->SetSignalModel(std::move(model));
    }
}

// The same signal object serves as the model of both chips, replacing any model set separately.
void Board::PlugSignal(std::shared_ptr<InputSignal> signal) {
    std::lock_guard lock(m_lock);
    m_signal = signal;
    if (m_decoder != nullptr) {
        m_decoder->SetSignalModel(signal);
    }
    if (m_pl4460 != nullptr) {
        m_pl4460->SetSignalModel(signal);
    }
}

std::shared_ptr<InputSignal> Board::Signal() const {
    std::lock_guard lock(m_lock);
    return m_signal;
}

std::uint8_t Board::BridgeGpioLinesLocked() const {
    // Output lines carry the general control bits, and input lines carry the outside levels.
    // Direction 0x80, control 0xC0 and inputs 0x00 give 0x80.
    const std::uint8_t outputs = m_registers[kGpioDirection] & kGpioLines;
    return static_cast<std::uint8_t>(
        ((m_registers[kGeneralControl] & outputs) | (m_bridgeGpioInputs & ~outputs)) & kGpioLines);
}

// Callers check that the address is below the register space. Only models with bridge GPIO show
// live line levels in the general control register; on other models it reads back as stored.
std::uint8_t Board::ReadLocked(std::uint16_t address) const {
    if (I2cMaster::Owns(address)) {
        return m_master.Read(address);
    }
    if (address == kGeneralControl && m_layout.bridgeGpio) {
        return static_cast<std::uint8_t>((m_registers[address] & ~kGpioLines) | BridgeGpioLinesLocked());
    }
    return m_registers[address];
}

// The new value is stored before the side effects, which compare it with the old one. Writing 0x20
// over 0x08 resets the PL4460 (bit 3 falls) and counts one analog power-on (bit 5 rises).
// Addresses the I2C master owns never reach storage.
void Board::WriteLocked(std::uint16_t address, std::uint8_t value) {
    if (I2cMaster::Owns(address)) {
        m_master.Write(address, value);
        return;
    }
    const std::uint8_t old = m_registers[address];
    m_registers[address] = value;
    if (address == kGeneralControl && (old & kAnalogPowerOn) == 0 && (value & kAnalogPowerOn) != 0) {
        ++m_analogPowerOns;
    }
    if (address == kGeneralControl && m_pl4460 != nullptr && (old & kPl4460Reset) != 0 &&
        (value & kPl4460Reset) == 0) {
        m_pl4460->Reset();
    } else if (address == kEepromWriteProtect) {
        // Any value other than exactly 0x01 lifts the protection.
        m_eeprom.SetWriteProtect(value == 0x01);
    }
    // On a board with a PL4460 and no decoder, every general control write selects the PL4460's
    // input again from bit 1.
    if (address == kGeneralControl && m_pl4460 != nullptr && m_decoder == nullptr) {
        m_pl4460->SetConnector((value & kPl4460InputSelect) != 0 ? 1 : 0);
    }
}

namespace {

void Plug(UsbDevice& device, const std::shared_ptr<Board>& board) {
    device.SetVendorHandler(board);
    // The streams read the board while it is there; the device holds both.
    std::weak_ptr<Board> weak = board;
    // The stream source holds only a weak reference, so it does not keep the board alive; once the
    // board is gone, it sees a default StreamView.
    device.SetStreamSource(std::make_shared<BoardStreams>([weak] {
        const std::shared_ptr<Board> held = weak.lock();
        return held != nullptr ? held->StreamState() : StreamView{};
    }));
}

}  // namespace

// On failure the device is left as it was.
std::shared_ptr<Board> AttachBoard(UsbDevice& device, const BoardOptions& options, std::string& error) {
    std::shared_ptr<Board> board = Board::Create(device.Config(), options, error);
    if (board != nullptr) {
        Plug(device, board);
    }
    return board;
}

// Plugs a default-constructed signal, where Create plugs the one from the options.
std::shared_ptr<Board> AttachBoard(UsbDevice& device) {
    auto board = std::make_shared<Board>(device.Config());
    board->PlugSignal(std::make_shared<InputSignal>());
    Plug(device, board);
    return board;
}

}  // namespace kv::emu
