// The board behind the bridge on its own: register file, the I2C master's state machine and the
// chips, driven by register requests as the bridge receives them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "tests/board/bridge_client.h"

namespace kv::emu::test {
namespace {

using namespace bridge;

// Builds the device identity a board is made for; the vendor defaults to 0x7E31, shared by most
// models here, so the product ID alone picks the model.
DeviceConfig ModelConfig(std::uint16_t productId, std::uint16_t vendorId = 0x7E31) {
    DeviceConfig config;
    config.vendorId = vendorId;
    config.productId = productId;
    return config;
}

// One model and which chips its board carries: the video decoder, the PL4460, the two GPIO
// expanders at 0x40 and 0x42 (present or absent together), and the GPIO lines on the bridge
// itself.
struct LayoutCase {
    std::uint16_t vendorId;
    std::uint16_t productId;
    bool decoder;
    bool pl4460;
    bool gpioExpanders;
    bool bridgeGpio;
};

class BoardLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BoardLayoutTest, ChipsAnswerAsTheModelCarriesThem) {
    const LayoutCase& model = GetParam();
    Board board(ModelConfig(model.productId, model.vendorId));
    // The direct accessors give an empty optional for a chip the model lacks, so has_value()
    // mirrors each layout flag.
    EXPECT_EQ(board.DecoderRegister(0x00).has_value(), model.decoder);
    EXPECT_EQ(board.Pl4460Page().has_value(), model.pl4460);
    EXPECT_EQ(board.GpioLines(GpioPort::Expander40).has_value(), model.gpioExpanders);
    EXPECT_EQ(board.GpioLines(GpioPort::Expander42).has_value(), model.gpioExpanders);
    EXPECT_EQ(board.GpioLines(GpioPort::Bridge).has_value(), model.bridgeGpio);

    // Each chip acknowledges its address, or nobody does; the EEPROM is on every board.
    BridgeClient bridge(board);
    // Bus control bit 0 must be set, or kTransmitStop is refused and nothing reaches the bus, as
    // QueuedTransfersNeedBusControlBitZero shows.
    bridge.QueuedTransfers(true);
    for (const auto& [address, present] :
         std::vector<std::pair<std::uint8_t, bool>>{{0x88, model.decoder},
                                                    {0x90, model.pl4460},
                                                    {0x40, model.gpioExpanders},
                                                    {0x42, model.gpioExpanders},
                                                    {0xA0, true},
                                                    {0x22, false}}) {
        // An address-only transfer: the slave address with no queued bytes, then a stop.
        bridge.Write(kI2cSlave, address);
        bridge.Command(kTransmitStop);
        // A silent address leaves busy and no-acknowledge set together, which Settle returns at
        // once because it keeps polling only while the status is busy alone.
        EXPECT_EQ(bridge.Settle(), present ? kTransmitDone : kBusBusy | kNoAcknowledge) << int{address};
        // A no-acknowledge holds the master until aborted, so without this every later address in
        // the loop would be ignored; after a successful transfer the abort does no harm.
        bridge.Command(kAbort);
    }
}

// 0x6530 carries none of the optional chips, and the second vendor's 0x0408 carries only the
// decoder; 0x6525 is the one case with bridge GPIO lines.
INSTANTIATE_TEST_SUITE_P(Models, BoardLayoutTest,
                         ::testing::Values(LayoutCase{0x7E31, 0x6520, true, false, true, false},
                                           LayoutCase{0x7E31, 0x6522, true, false, false, false},
                                           LayoutCase{0x7E31, 0x6523, false, true, false, false},
                                           LayoutCase{0x7E31, 0x6524, true, true, false, false},
                                           LayoutCase{0x7E31, 0x6525, true, false, false, true},
                                           LayoutCase{0x7E31, 0x6526, true, false, true, false},
                                           LayoutCase{0x7E37, 0x0408, true, false, false, false},
                                           LayoutCase{0x7E31, 0x6530, false, false, false, false}));

TEST(BoardRegisters, StorageReadOnlyRegistersAndTheRegisterSpace) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    EXPECT_EQ(bridge.Read(kEepromWriteProtect), 0x01);  // power-on: protected
    // 0x5F0 and 0xFFF are plain storage: they keep the byte written.
    bridge.Write(0x5F0, 0x08);
    bridge.Write(0xFFF, 0x5A);
    EXPECT_EQ(bridge.Read(0x5F0), 0x08);
    EXPECT_EQ(bridge.Read(0xFFF), 0x5A);
    // Status and read data ignore writes, though the writes are acknowledged: status stays 0x00
    // and read data shows 0xFF with nothing read yet.
    bridge.Write(kI2cStatus, 0xFF);
    bridge.Write(kI2cReadData, 0x12);
    EXPECT_EQ(bridge.Read(kI2cStatus), 0x00);
    EXPECT_EQ(bridge.Read(kI2cReadData), 0xFF);

    // The Setup fields are request type, request, value, index and length; the register address
    // travels in the index, so 0x1000 is one past the last register for both a read and a write.
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0xC0, 0x00, 0, 0x1000, 1}), Outcome::Stall);  // outside the space
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0x40, 0x01, 0x12, 0x1000, 0}), Outcome::Stall);
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0x40, 0x00, 0, 0x0100, 0}), Outcome::Stall);  // read sent OUT
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0xC0, 0x01, 0, 0x0100, 1}), Outcome::Stall);  // write sent IN
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0xC0, 0x00, 0, 0x0100, 0}), Outcome::Stall);  // no room for the byte
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0xC0, 0x02, 0, 0x0100, 1}), Outcome::Stall);  // unknown request
    EXPECT_EQ(bridge.Send(kv::emu::Setup{0xC1, 0x00, 0, 0x0100, 1}), Outcome::Stall);  // to an interface
    // Only the low byte of wValue is the value.
    bridge.Send(kv::emu::Setup{0x40, 0x01, 0x1234, 0x0110, 0});
    EXPECT_EQ(bridge.Read(0x0110), 0x34);
}

TEST(BoardRegisters, CaptureRegistersAsTheVideoSideSeesThem) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    // The capture window as four little-endian 16-bit values from kWindowFirst: horizontal start
    // 0x0013 = 19, vertical start 0x0003 = 3, horizontal end 0x0593 = 1427, vertical end 0x00F3 =
    // 243.
    const std::vector<std::uint8_t> window{0x13, 0x00, 0x03, 0x00, 0x93, 0x05, 0xF3, 0x00};
    for (std::size_t i = 0; i < window.size(); ++i) {
        bridge.Write(static_cast<std::uint16_t>(kWindowFirst + i), window[i]);
    }
    bridge.Write(kCaptureControl, 0xB3);
    bridge.Write(kVbiCapture, 0x01);
    // Capture() reads the registers the bridge just wrote, so the video side sees the enable, the
    // VBI flag and the window.
    const CaptureRegisters capture = board.Capture();
    EXPECT_TRUE(capture.enabled);
    EXPECT_TRUE(capture.vbiLines);
    EXPECT_EQ(capture.horizontalStart, 19);
    EXPECT_EQ(capture.verticalStart, 3);
    EXPECT_EQ(capture.horizontalEnd, 1427);
    EXPECT_EQ(capture.verticalEnd, 243);
}

TEST(BoardI2cMaster, StatusIsSetOnlyOnceTheCommandIsDone) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.Write(kI2cSlave, 0x88);
    bridge.Write(kI2cWriteSubAddress, 0x10);
    bridge.Write(kI2cWriteData, 0x7F);
    // The command only starts the transfer; the board carries it out as the status is polled.
    bridge.Command(kWriteRegister);
    EXPECT_EQ(board.DecoderRegister(0x10), 0x00);  // nothing on the bus yet
    // The first poll after a command reports busy and the second finishes it; later polls keep
    // reporting the finished status.
    EXPECT_EQ(bridge.Status(), kBusBusy);
    EXPECT_EQ(bridge.Status(), kTransmitDone);
    EXPECT_EQ(bridge.Status(), kTransmitDone);
    EXPECT_EQ(board.DecoderRegister(0x10), 0x7F);

    // Single-register read: read form of the address, sub-address from 0x208.
    bridge.Write(kI2cSlave, 0x89);
    bridge.Write(kI2cReadSubAddress, 0x10);
    bridge.Command(kReadByte);
    EXPECT_EQ(bridge.Status(), kBusBusy);
    // Read ready joins transmit done, and the byte waits in kI2cReadData.
    EXPECT_EQ(bridge.Status(), kReadReady | kTransmitDone);
    EXPECT_EQ(bridge.Read(kI2cReadData), 0x7F);
}

TEST(BoardI2cMaster, CommandsWhileBusyAreIgnoredAndAbortAlwaysWins) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.Write(kI2cSlave, 0x88);
    bridge.Write(kI2cWriteSubAddress, 0x20);
    bridge.Write(kI2cWriteData, 0x11);
    bridge.Command(kWriteRegister);
    bridge.Command(kWriteRegister);  // the first is still on the bus: ignored
    EXPECT_EQ(bridge.Status(), kTransmitDone);
    // Had the second command been taken, this poll would report busy again.
    EXPECT_EQ(bridge.Status(), kTransmitDone);  // nothing else started
    EXPECT_EQ(board.DecoderRegister(0x20), 0x11);

    bridge.Write(kI2cWriteSubAddress, 0x21);
    bridge.Write(kI2cWriteData, 0x22);
    bridge.Command(kWriteRegister);
    // An abort right after the command: the status clears to 0x00 and the write never reaches
    // register 0x21.
    bridge.Command(kAbort);
    EXPECT_EQ(bridge.Status(), 0x00);
    EXPECT_EQ(bridge.Status(), 0x00);
    EXPECT_EQ(board.DecoderRegister(0x21), 0x00);  // aborted before it reached the bus
}

TEST(BoardI2cMaster, QueuedTransfersNeedBusControlBitZero) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.Write(kI2cSlave, 0x88);
    // Bus control bit 0 has not been set here, so the queued transfer is refused.
    bridge.Queue({0x40, 0x01});
    bridge.Command(kTransmitStop);
    EXPECT_EQ(bridge.Status(), 0x00);  // refused: nothing started
    EXPECT_EQ(bridge.Status(), 0x00);
    bridge.Command(kAbort);  // drops the queue

    bridge.QueuedTransfers(true);
    bridge.Queue({0x40, 0x01, 0x02, 0x03});
    // kTransmitMore sends the queue but keeps the bus, so done and busy show together and the next
    // queue continues the same transfer.
    bridge.Command(kTransmitMore);
    EXPECT_EQ(bridge.Settle(), kTransmitDone | kBusBusy);  // the bus stays held
    // These two bytes follow the first four in the same transfer, and kTransmitStop then releases
    // the bus.
    bridge.Queue({0x04, 0x05});
    bridge.Command(kTransmitStop);
    EXPECT_EQ(bridge.Settle(), kTransmitDone);
    for (std::uint8_t reg = 0x40; reg <= 0x34; ++reg) {
        EXPECT_EQ(board.DecoderRegister(reg), reg - 0x3F);
    }
}

TEST(BoardI2cMaster, WriteThenReadAndTheReadTransferCommands) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.QueuedTransfers(true);
    // 0xA0 is the EEPROM; the two queued bytes are its two-byte address, high byte first, here
    // 0x0004.
    bridge.Write(kI2cSlave, 0xA0);
    bridge.Queue({0x00, 0x04});
    // kTransmitRead sends the address and reads the first byte while holding the bus, hence all
    // three status bits.
    bridge.Command(kTransmitRead);
    EXPECT_EQ(bridge.Settle(), kTransmitDone | kReadReady | kBusBusy);
    // The expected bytes come from the board's own image, so the test holds for any EEPROM
    // contents.
    const std::array<std::uint8_t, Eeprom::kSize> image = board.EepromContents();
    EXPECT_EQ(bridge.Read(kI2cReadData), image[0x04]);
    // kReadByte reads the next address, 0x05, with the bus still held.
    bridge.Command(kReadByte);
    EXPECT_EQ(bridge.Settle(), kReadReady | kBusBusy);
    EXPECT_EQ(bridge.Read(kI2cReadData), image[0x05]);
    // kReadLastByte reads 0x06 and releases the bus, so busy is gone from the status.
    bridge.Command(kReadLastByte);
    EXPECT_EQ(bridge.Settle(), kReadReady);
    EXPECT_EQ(bridge.Read(kI2cReadData), image[0x06]);

    // 0x60 with the write form and no transfer open reads from where the chip stands.
    bridge.Command(kReadByte);
    EXPECT_EQ(bridge.Settle(), kReadReady | kBusBusy);
    // The chip's own address moved on to 0x07 after the byte at 0x06, so no new address is sent.
    EXPECT_EQ(bridge.Read(kI2cReadData), image[0x07]);
}

TEST(BoardI2cMaster, AChipThatDoesNotAcknowledgeHoldsTheMasterUntilAborted) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.Write(kI2cSlave, 0x90);  // no PL4460 on this board
    bridge.Write(kI2cWriteSubAddress, 0x00);
    bridge.Command(kWriteRegister);
    // Without an acknowledge the master stays busy with no-acknowledge set, and Settle returns
    // that at once.
    EXPECT_EQ(bridge.Settle(), kBusBusy | kNoAcknowledge);
    // A new slave address and a new command are not enough to recover.
    bridge.Write(kI2cSlave, 0x88);
    bridge.Command(kWriteRegister);  // ignored until the abort
    EXPECT_EQ(bridge.Settle(), kBusBusy | kNoAcknowledge);
    // Only the abort clears the status to 0x00; the next command then reaches the decoder at 0x88
    // with the sub-address already written.
    bridge.Command(kAbort);
    EXPECT_EQ(bridge.Status(), 0x00);
    bridge.Command(kWriteRegister);
    EXPECT_EQ(bridge.Settle(), kTransmitDone);
}

TEST(BoardFaults, BusyMasterAndSilentChip) {
    // Faults are injected through the USB device, which needs a board attached before it accepts
    // an I2C fault.
    auto device = std::make_shared<UsbDevice>(ModelConfig(0x6522));
    std::string error;
    EXPECT_FALSE(device->InjectFault("i2c-busy", error));  // nothing behind the bridge yet
    EXPECT_NE(error.find("needs a board"), std::string::npos) << error;

    std::shared_ptr<Board> board = AttachBoard(*device);
    BridgeClient bridge(*board);
    // The fault names the read form 0x89, yet the write to 0x88 goes unacknowledged too.
    ASSERT_TRUE(device->InjectFault("i2c-nak=0x89", error)) << error;
    bridge.Write(kI2cSlave, 0x88);
    bridge.Command(kWriteRegister);
    EXPECT_EQ(bridge.Settle(), kBusBusy | kNoAcknowledge);
    bridge.Command(kAbort);

    // Once injected, busy shows on every status read, whether or not a command is running.
    ASSERT_TRUE(device->InjectFault("i2c-busy", error)) << error;
    EXPECT_EQ(bridge.Status(), kBusBusy);  // even idle
    bridge.Write(kI2cSlave, 0xA0);
    bridge.Command(kWriteRegister);
    // Ten polls, more than the eight Settle allows, all stay busy: the command does not complete.
    for (int poll = 0; poll < 10; ++poll) {
        ASSERT_EQ(bridge.Status(), kBusBusy);
    }
    bridge.Command(kAbort);
    // Unlike a no-acknowledge, this fault outlasts an abort; ClearFaults ends it.
    EXPECT_EQ(bridge.Status(), kBusBusy);

    device->ClearFaults();
    bridge.Write(kI2cSlave, 0x88);
    bridge.Command(kWriteRegister);
    EXPECT_EQ(bridge.Settle(), kTransmitDone);

    // An i2c-nak fault needs an address, and one that fits in a byte: both texts are refused.
    EXPECT_FALSE(device->InjectFault("i2c-nak", error));
    EXPECT_FALSE(device->InjectFault("i2c-nak=0x100", error));
}

TEST(BoardEeprom, TwoByteAddressesPagesAndWriteProtection) {
    Board board(ModelConfig(0x6522));
    BridgeClient bridge(board);
    bridge.QueuedTransfers(true);
    bridge.Write(kI2cSlave, 0xA0);
    // Sends the bytes as one transfer in chunks of four queued bytes, each chunk followed by
    // kTransmitMore except the last, which gets kTransmitStop; six bytes go as {0x00, 0x80, 1, 2}
    // with more, then {3, 4} with stop.
    const auto write = [&](std::vector<std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 4) {
            bridge.Queue(std::vector<std::uint8_t>(
                bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 4))));
            bridge.Command(at + 4 >= bytes.size() ? kTransmitStop : kTransmitMore);
            // Settle's result is not checked; the effect is judged by the EEPROM contents.
            bridge.Settle();
        }
    };
    const std::array<std::uint8_t, Eeprom::kSize> before = board.EepromContents();
    write({0x00, 0x80, 1, 2, 3, 4});
    EXPECT_EQ(board.EepromContents(), before);  // protected at power-on
    // One refused transfer counts once, though it carried four data bytes.
    EXPECT_EQ(board.RefusedEepromWrites(), 1u);

    // Writing 0x00 to the protect register lifts the protection.
    bridge.Write(kEepromWriteProtect, 0x00);
    // Puts 1, 2, 3, 4 at 0x80 to 0x83.
    write({0x00, 0x80, 1, 2, 3, 4});
    // High address byte first; 0x01 0x8E is past the 256 bytes and wraps to 0x8E; the write wraps
    // inside its 16-byte page.
    write({0x01, 0x8E, 5, 6, 7, 8});
    // The second write began at 0x8E: 5 and 6 fill 0x8E and 0x8F, the page boundary sends 7 and 8
    // back to 0x80 and 0x81, and 3 and 4 from the first write stay at 0x82 and 0x83.
    const std::array<std::uint8_t, Eeprom::kSize> after = board.EepromContents();
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 0x80, after.begin() + 0x84),
              (std::vector<std::uint8_t>{7, 8, 3, 4}));
    EXPECT_EQ(after[0x8E], 5);
    EXPECT_EQ(after[0x8F], 6);
}

TEST(BoardPl4460, PagesSharedRegistersAndReset) {
    // 0x6524 carries both the decoder and the PL4460.
    Board board(ModelConfig(0x6524));
    BridgeClient bridge(board);
    // Writes one PL4460 register with the single-register command and requires the chip to
    // acknowledge.
    const auto write = [&](std::uint8_t reg, std::uint8_t value) {
        bridge.Write(kI2cSlave, 0x90);
        bridge.Write(kI2cWriteSubAddress, reg);
        bridge.Write(kI2cWriteData, value);
        bridge.Command(kWriteRegister);
        ASSERT_EQ(bridge.Settle(), kTransmitDone);
    };
    // Reads one register through the read form 0x91 of the chip's address.
    const auto read = [&](std::uint8_t reg) {
        bridge.Write(kI2cSlave, 0x91);
        bridge.Write(kI2cReadSubAddress, reg);
        bridge.Command(kReadByte);
        bridge.Settle();
        return bridge.Read(kI2cReadData);
    };
    // Register 0xF0 selects the page: register 0x00 is written on page 0x1A and then on page 0x03,
    // with register 0xF1 set in between.
    write(0xF0, 0x1A);
    write(0x00, 0x55);
    write(0xF1, 0x01);
    write(0xF0, 0x03);
    write(0x00, 0x66);
    EXPECT_EQ(board.Pl4460Register(0x1A, 0x00), 0x55);
    EXPECT_EQ(board.Pl4460Register(0x03, 0x00), 0x66);
    // Page 0x00 was never written, so its register 0x00 keeps 0x00.
    EXPECT_EQ(board.Pl4460Register(0x00, 0x00), 0x00);
    // A read lands on the page selected last, 0x03.
    EXPECT_EQ(read(0x00), 0x66);
    EXPECT_EQ(read(0xF1), 0x01);  // the same on every page
    write(0xF0, 0x02);
    write(0x3A, 0x00);  // the status register is the chip's own
    // Written 0x00 on page 0x02, it still reads 0x01.
    EXPECT_EQ(read(0x3A), 0x01);

    // A low pulse on the reset line (bridge register 0x000 bit 3) clears the chip.
    bridge.Write(kGeneralControl, 0x28);
    EXPECT_EQ(board.Pl4460Register(0x03, 0x00), 0x66);
    // Clearing bit 3 (0x20) and setting it again (0x28) is the pulse; afterwards the paged
    // registers read 0x00 and the page is back at 0x00.
    bridge.Write(kGeneralControl, 0x20);
    bridge.Write(kGeneralControl, 0x28);
    EXPECT_EQ(board.Pl4460Register(0x03, 0x00), 0x00);
    EXPECT_EQ(board.Pl4460Page(), 0x00);
}

// A signal model that answers only status register 0x01, from the decoder's programmed register
// 0x02; for every other register it gives no answer.
class FixedDecoderSignal final : public DecoderSignalModel {
  public:
    std::optional<std::uint8_t> StatusRegister(std::uint8_t reg,
                                               const DecoderRegisters& programmed) override {
        // Locked on input 0 only, as a model of the input would say.
        if (reg == 0x01) {
            return programmed[0x02] == 0x40 ? 0x68 : 0xE8;
        }
        return std::nullopt;
    }
};

TEST(BoardDecoder, StatusRegistersComeFromThePluggedSignalModel) {
    Board board(ModelConfig(0x6522));
    EXPECT_EQ(board.DecoderRegister(0x00), VideoDecoder::kDefaultRevision);
    EXPECT_EQ(board.DecoderRegister(0x01), 0x80);  // no model: no signal
    board.SetDecoderSignalModel(std::make_shared<FixedDecoderSignal>());
    // Nothing has been written yet and the model answers 0x68, so register 0x02 starts out as
    // 0x40.
    EXPECT_EQ(board.DecoderRegister(0x01), 0x68);
    // The model does not answer register 0x30, which reads 0x00.
    EXPECT_EQ(board.DecoderRegister(0x30), 0x00);

    BridgeClient bridge(board);
    bridge.Write(kI2cSlave, 0x88);
    // Writing 0x54 to register 0x02 makes the model report 0xE8; the write of 0x00 to register
    // 0x01 does not change what 0x01 reads, since the model answers it.
    for (const auto& [reg, value] :
         std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0x02, 0x54}, {0x01, 0x00}}) {
        bridge.Write(kI2cWriteSubAddress, reg);
        bridge.Write(kI2cWriteData, value);
        bridge.Command(kWriteRegister);
        bridge.Settle();
    }
    EXPECT_EQ(board.DecoderRegister(0x01), 0xE8);
}

TEST(BoardGpio, ExpanderLinesAreQuasiBidirectional) {
    // 0x6520 carries both expanders.
    Board board(ModelConfig(0x6520));
    BridgeClient bridge(board);
    EXPECT_EQ(board.GpioLines(GpioPort::Expander40), 0xFF);  // released high at power-on
    bridge.QueuedTransfers(true);
    bridge.Write(kI2cSlave, 0x40);
    // One queued byte with no sub-address sets the expander's output latch.
    bridge.Queue({0x0F});
    bridge.Command(kTransmitStop);
    ASSERT_EQ(bridge.Settle(), kTransmitDone);
    EXPECT_EQ(board.GpioLatch(GpioPort::Expander40), 0x0F);

    // The outside world pulls lines 1 and 5 low: line 1, released high, follows it; line 5 is
    // driven low by the latch anyway.
    ASSERT_TRUE(board.SetGpioInputs(GpioPort::Expander40, 0xDD));
    // The slave register still holds 0x40 and no transfer is open, so kReadByte reads this
    // expander's lines.
    bridge.Command(kReadByte);
    ASSERT_EQ(bridge.Settle(), kReadReady | kBusBusy);
    // The lines are latch and outside levels together: 0x0F & 0xDD = 0x0D.
    EXPECT_EQ(bridge.Read(kI2cReadData), 0x0D);
    // kReadLastByte ends the read and releases the bus.
    bridge.Command(kReadLastByte);
    bridge.Settle();
    EXPECT_EQ(board.GpioLines(GpioPort::Expander42), 0xFF);  // the other expander is untouched
}

TEST(BoardGpio, BridgeLinesOn6525) {
    Board board(ModelConfig(0x6525));
    BridgeClient bridge(board);
    ASSERT_TRUE(board.SetGpioInputs(GpioPort::Bridge, 0x00));  // outside drives both lines low
    bridge.Write(kGeneralControl, 0xA0);
    EXPECT_EQ(bridge.Read(kGeneralControl), 0x20);  // both inputs: the outside levels show
    bridge.Write(kGpioDirection, 0x80);             // line 7 output
    EXPECT_EQ(bridge.Read(kGeneralControl), 0xA0);
    ASSERT_TRUE(board.SetGpioInputs(GpioPort::Bridge, 0xFF));
    EXPECT_EQ(bridge.Read(kGeneralControl), 0xE0);
    EXPECT_EQ(board.GpioLatch(GpioPort::Bridge), 0xC0);

    Board other(ModelConfig(0x6522));
    BridgeClient plain(other);
    plain.Write(kGeneralControl, 0xA0);
    EXPECT_EQ(plain.Read(kGeneralControl), 0xA0);  // plain storage elsewhere
    // 0x6522 has no bridge GPIO lines, so setting their inputs fails.
    EXPECT_FALSE(other.SetGpioInputs(GpioPort::Bridge, 0x00));
}

// A temporary file of the given size whose byte at each offset is the offset's low eight bits,
// removed when the object is destroyed.
class TempFile {
  public:
    // mkstemp replaces the trailing XXXXXX with a unique name and creates the file; only the name
    // is kept, and the file is reopened as a stream to fill it.
    explicit TempFile(std::size_t bytes)
        : m_path(std::filesystem::temp_directory_path() / "kv3817-eeprom-XXXXXX") {
        std::string pattern = m_path.string();
        const int fd = ::mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        m_path = pattern;
        std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < bytes; ++i) {
            // Byte i is i modulo 256, so in a 256-byte file every byte equals its offset.
            file.put(static_cast<char>(i));
        }
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    std::string Path() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

TEST(BoardOptions, EepromImageFileMustHoldExactly256Bytes) {
    // Empty, one short, one over and far over are all refused with the same message.
    for (const std::size_t size : {0u, 255u, 257u, 4096u}) {
        TempFile file(size);
        std::vector<std::uint8_t> image;
        std::string error;
        EXPECT_FALSE(ReadEepromImage(file.Path(), image, error)) << size;
        EXPECT_NE(error.find("exactly 256 bytes"), std::string::npos) << error;
    }
    std::vector<std::uint8_t> image;
    std::string error;
    // A missing file fails too.
    EXPECT_FALSE(ReadEepromImage("/nonexistent/kv3817.bin", image, error));

    TempFile fitting(256);
    ASSERT_TRUE(ReadEepromImage(fitting.Path(), image, error)) << error;
    BoardOptions options;
    options.eeprom = image;
    std::shared_ptr<Board> board = Board::Create(ModelConfig(0x6522), options, error);
    ASSERT_NE(board, nullptr) << error;
    // From the file's pattern, offset 0x42 holds 0x42.
    EXPECT_EQ(board->EepromContents()[0x42], 0x42);

    // Create checks the size too: an image one byte short gives no board.
    options.eeprom->pop_back();
    EXPECT_EQ(Board::Create(ModelConfig(0x6522), options, error), nullptr);
}

TEST(BoardOptions, BuiltInImageCarriesTheIdentity) {
    DeviceConfig config = ModelConfig(0x6526);
    const std::array<std::uint8_t, Eeprom::kSize> image = BuiltInEepromImage(config);
    // Four signature bytes, then the vendor and product IDs little-endian at offsets 4 and 6.
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "KV38");
    EXPECT_EQ(image[4] | (image[5] << 8), 0x7E31);
    EXPECT_EQ(image[6] | (image[7] << 8), 0x6526);
    // A NUL-terminated name starts at 0x10.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[0x10])), "KV3817 USB Video Capture");
    // 0x80 to 0x8F are zero, and the last byte is 0xFF.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 0x80, image.begin() + 0x90),
              std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(image[0xFF], 0xFF);
}

// One text for ParseGpioInput, whether it should parse, and the port and levels expected; the last
// two are unused for invalid texts.
struct GpioTextCase {
    const char* text;
    bool valid;
    GpioPort port;
    std::uint8_t levels;
};

class GpioInputTextTest : public ::testing::TestWithParam<GpioTextCase> {};

TEST_P(GpioInputTextTest, Parses) {
    GpioInput input;
    std::string error;
    // The error is streamed only to explain a mismatch; an invalid text must leave a non-empty
    // error.
    ASSERT_EQ(ParseGpioInput(GetParam().text, input, error), GetParam().valid) << error;
    if (GetParam().valid) {
        EXPECT_EQ(input.port, GetParam().port);
        EXPECT_EQ(input.levels, GetParam().levels);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Ports are 0x40, 0x42 or bridge; levels may be hex or decimal and must fit a byte, and both sides
// of the '=' are required.
INSTANTIATE_TEST_SUITE_P(Texts, GpioInputTextTest,
                         ::testing::Values(GpioTextCase{"0x40=0xF0", true, GpioPort::Expander40, 0xF0},
                                           GpioTextCase{"0x42=7", true, GpioPort::Expander42, 7},
                                           GpioTextCase{"bridge=0x80", true, GpioPort::Bridge, 0x80},
                                           GpioTextCase{"0x44=1", false, GpioPort::Expander40, 0},
                                           GpioTextCase{"0x40=0x100", false, GpioPort::Expander40, 0},
                                           GpioTextCase{"0x40", false, GpioPort::Expander40, 0},
                                           GpioTextCase{"0x40=", false, GpioPort::Expander40, 0},
                                           GpioTextCase{"bridge=-1", false, GpioPort::Expander40, 0}));

TEST(BoardOptions, GpioInputsForAPortTheModelLacksAreRefused) {
    BoardOptions options;
    options.gpioInputs.push_back(GpioInput{GpioPort::Expander42, 0x00});
    std::string error;
    // 0x6522 has no expanders, so an input for 0x42 makes Create fail with an error naming the
    // port.
    EXPECT_EQ(Board::Create(ModelConfig(0x6522), options, error), nullptr);
    EXPECT_NE(error.find("0x42"), std::string::npos) << error;
    std::shared_ptr<Board> board = Board::Create(ModelConfig(0x6526), options, error);
    ASSERT_NE(board, nullptr) << error;
    // On 0x6526 the option is applied at creation, so the lines read 0x00.
    EXPECT_EQ(board->GpioLines(GpioPort::Expander42), 0x00);
}

}  // namespace
}  // namespace kv::emu::test
