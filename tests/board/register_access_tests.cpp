// The driver's register access protocol against the emulated board, through the real USB stack:
// the bytes on the wire, the results, the bounded waits and the abort, per model.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/usb/RegisterAccess.h"
#include "emulator/board/Board.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {
namespace {

// The wire line for a one-byte register write: request type 40, request 01, the value in wValue,
// the register in wIndex, length 0; W(0x203, 0x88) gives "CTRL 40 01 0088 0203 0000".
std::string W(unsigned reg, unsigned value) {
    char line[48];
    std::snprintf(line, sizeof(line), "CTRL 40 01 %04X %04X 0000", value, reg);
    return line;
}

// The wire line for a one-byte register read: request type C0, request 00, zero wValue, the
// register in wIndex, length 1, then the returned byte in hex.
std::string R(unsigned reg, unsigned value) {
    char line[48];
    std::snprintf(line, sizeof(line), "CTRL C0 00 0000 %04X 0001 %02X", reg, value);
    return line;
}

// Device identity for a model; the vendor is 0x7E31 unless given.
kv::emu::DeviceConfig Model(std::uint16_t productId, std::uint16_t vendorId = 0x7E31) {
    kv::emu::DeviceConfig config;
    config.vendorId = vendorId;
    config.productId = productId;
    return config;
}

class RegisterAccessTest : public UsbStackTest {
  protected:
    // Plugs the model, optionally wrapping its backend, attaches a board, starts the driver and
    // then clears the wire, so tests see only their own requests.
    void PlugBoard(std::uint16_t productId, std::uint16_t vendorId = 0x7E31,
                   const std::function<std::shared_ptr<Backend>(std::shared_ptr<Backend>)>& wrap = nullptr) {
        Plug(Model(productId, vendorId), wrap);
        board = kv::emu::AttachBoard(*emulator);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ClearWire();
    }
    CDevice* Dev() { return device.get(); }
    // Counts the wire lines that begin with the prefix; rfind from position 0 is a starts-with
    // test.
    std::size_t Count(const std::string& prefix) const {
        const std::vector<std::string> wire = Wire();
        return static_cast<std::size_t>(std::count_if(
            wire.begin(), wire.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    std::shared_ptr<kv::emu::Board> board;
};

// Prefix of every status read of register 0x201, whatever byte it returned.
constexpr const char* kStatusRead = "CTRL C0 00 0000 0201";

TEST_F(RegisterAccessTest, RegistersAreOneVendorRequestEach) {
    PlugBoard(0x6522);
    EXPECT_EQ(WriteRegister(Dev(), 0x110, 0x03), TRUE);
    EXPECT_EQ(ReadRegister(Dev(), 0x110), 0x03);
    UCHAR buffer[4] = {};
    ULONG transferred = 99;
    // Asks for 4 bytes and the wire shows length 0004, but the board returns only its one register
    // byte, so transferred is 1.
    EXPECT_EQ(VendorRequest(Dev(), 0x00, 0, 0x110, buffer, sizeof(buffer), TRUE, &transferred),
              STATUS_SUCCESS);
    EXPECT_EQ(transferred, 1u);
    EXPECT_EQ(buffer[0], 0x03);
    // Only the low byte of wValue, 0x34, lands in the register.
    EXPECT_EQ(VendorRequest(Dev(), 0x01, 0x1234, 0x111, nullptr, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{W(0x110, 0x03), R(0x110, 0x03), "CTRL C0 00 0000 0110 0004 03",
                                        "CTRL 40 01 1234 0111 0000"}));
    EXPECT_EQ(board->PeekRegister(0x111), 0x34);
}

TEST_F(RegisterAccessTest, VendorRequestChecksItsArguments) {
    PlugBoard(0x6522);
    std::vector<UCHAR> big(0x10000);
    // 0x10000 does not fit the 16-bit length field.
    EXPECT_EQ(VendorRequest(Dev(), 0x00, 0, 0, big.data(), 0x10000, TRUE), STATUS_INVALID_PARAMETER);
    // A length with no buffer.
    EXPECT_EQ(VendorRequest(Dev(), 0x00, 0, 0, nullptr, 1, TRUE), STATUS_INVALID_PARAMETER);
    // The first pool allocation fails, so the request is never sent.
    kv::pool::FailNthAllocation(1);
    EXPECT_EQ(VendorRequest(Dev(), 0x01, 0, 0x100, nullptr, 0, FALSE), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(Wire().empty());
}

enum class ReadFate { Stalled, Short, NeverAnswered };

class FailedReadTest : public RegisterAccessTest, public ::testing::WithParamInterface<ReadFate> {};

TEST_P(FailedReadTest, ReadsAs0xFFAndLeaksNothing) {
    PlugBoard(0x6522, 0x7E31, [](std::shared_ptr<Backend> inner) {
        // The device answers a read of 0x120 without its byte.
        return std::make_shared<InterceptingBackend>(inner, [](const SetupPacket& setup) {
            return setup.bRequest == 0x00 && setup.wIndex == 0x120
                       ? std::optional<ControlResult>(ControlResult{ControlStatus::Completed, 0})
                       : std::nullopt;
        });
    });
    ASSERT_EQ(WriteRegister(Dev(), 0x110, 0x42), TRUE);
    // Blocks held before the failure; the failed read must come back to this count.
    const SIZE_T held = kv::pool::OutstandingBlocks();
    USHORT reg = 0x110;
    switch (GetParam()) {
        case ReadFate::Stalled:
            // The first request after injection, this read, stalls.
            emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 1});
            break;
        case ReadFate::Short:
            reg = 0x120;
            break;
        case ReadFate::NeverAnswered:
            // The first request after injection is never answered.
            emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
            break;
    }
    const LONGLONG started = kv::clock::Now100ns();
    // Every fate reads as 0xFF.
    EXPECT_EQ(ReadRegister(Dev(), reg), 0xFF);
    if (GetParam() == ReadFate::NeverAnswered) {
        // One time-out of the platform clock, not more requests.
        EXPECT_GE(kv::clock::Now100ns() - started, -USB_REQUEST_TIMEOUT);
    }
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
    EXPECT_EQ(ReadRegister(Dev(), 0x110), 0x42);  // the device answers again
}

INSTANTIATE_TEST_SUITE_P(Fates, FailedReadTest,
                         ::testing::Values(ReadFate::Stalled, ReadFate::Short, ReadFate::NeverAnswered));

TEST_F(RegisterAccessTest, RefusedOrUnansweredWritesAreFalse) {
    PlugBoard(0x6522);
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 1});
    // A stalled write reports FALSE.
    EXPECT_EQ(WriteRegister(Dev(), 0x100, 0x33), FALSE);
    const SIZE_T held = kv::pool::OutstandingBlocks();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    EXPECT_EQ(WriteRegister(Dev(), 0x100, 0x33), FALSE);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
    // Neither write reached register 0x100, which still reads 0x00.
    EXPECT_EQ(board->PeekRegister(0x100), 0x00);
}

struct DecoderCase {
    const char* label;
    std::uint16_t vendorId;
    std::uint16_t productId;
    int slave;  // -1: the model has no decoder
};

class DecoderAccessTest : public RegisterAccessTest, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(DecoderAccessTest, SlaveByModel) {
    const DecoderCase& model = GetParam();
    PlugBoard(model.productId, model.vendorId);
    // The write reports TRUE even on models without a decoder, where nothing is sent.
    const BOOLEAN written = WriteDecoderRegister(Dev(), 0x10, 0x7F);
    const LONG read = ReadDecoderRegister(Dev(), 0x10);
    EXPECT_EQ(written, TRUE);
    if (model.slave < 0) {
        EXPECT_EQ(read, -1);
        EXPECT_TRUE(Wire().empty());
        return;
    }
    const unsigned slave = static_cast<unsigned>(model.slave);
    EXPECT_EQ(read, 0x7F);
    // Write: slave into 0x203, sub-address 0x204, data 0x205, command 0x05 into 0x200, then status
    // 0x10 (busy) and 0x04 (done). Read: the slave's read form, sub-address 0x208, command 0x60,
    // status 0x10 then 0x05, and the byte from 0x209.
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{W(0x203, slave), W(0x204, 0x10), W(0x205, 0x7F), W(0x200, 0x05),
                                        R(0x201, 0x10), R(0x201, 0x04), W(0x203, slave | 1), W(0x208, 0x10),
                                        W(0x200, 0x60), R(0x201, 0x10), R(0x201, 0x05), R(0x209, 0x7F)}));
}

// On 0x6523, whose board has no decoder, the decoder calls go to the PL4460 at 0x90; 0x6530 and
// the other vendor's 0x6802 get no traffic at all.
INSTANTIATE_TEST_SUITE_P(Models, DecoderAccessTest,
                         ::testing::Values(DecoderCase{"Decoder6522", 0x7E31, 0x6522, 0x88},
                                           DecoderCase{"Decoder0408", 0x7E37, 0x0408, 0x88},
                                           DecoderCase{"DecoderAndPl4460", 0x7E31, 0x6524, 0x88},
                                           DecoderCase{"Pl4460Only", 0x7E31, 0x6523, 0x90},
                                           DecoderCase{"NoDecoder6530", 0x7E31, 0x6530, -1},
                                           DecoderCase{"NoDecoderOtherVendor", 0x7E3A, 0x6802, -1}),
                         [](const ::testing::TestParamInfo<DecoderCase>& entry) {
                             // Names each instance by its label.
                             return entry.param.label;
                         });

TEST_F(RegisterAccessTest, Pl4460RegistersArePagedOn6524) {
    PlugBoard(0x6524);
    // Page 0x1A is selected and its register 0x00 written, then page 0x03 and its register 0x00.
    EXPECT_EQ(WritePL4460Register(Dev(), 0xF0, 0x1A), TRUE);
    EXPECT_EQ(WritePL4460Register(Dev(), 0x00, 0x55), TRUE);
    EXPECT_EQ(WritePL4460Register(Dev(), 0xF0, 0x03), TRUE);
    EXPECT_EQ(WritePL4460Register(Dev(), 0x00, 0x66), TRUE);
    EXPECT_EQ(board->Pl4460Register(0x1A, 0x00), 0x55);
    EXPECT_EQ(board->Pl4460Register(0x03, 0x00), 0x66);
    EXPECT_EQ(board->Pl4460Register(0x00, 0x00), 0x00);
    EXPECT_EQ(board->DecoderRegister(0x00), kv::emu::VideoDecoder::kDefaultRevision);  // untouched
    // Each of the four calls writes slave 0x90 once.
    EXPECT_EQ(Count("CTRL 40 01 0090 0203"), 4u);
}

TEST_F(RegisterAccessTest, Pl4460WritesElsewhereSendNothing) {
    for (const std::uint16_t productId : {0x6522, 0x6523}) {
        PlugBoard(productId);
        // The call sends nothing on 0x6522, nor on 0x6523 whose board carries a PL4460, yet
        // reports TRUE.
        EXPECT_EQ(WritePL4460Register(Dev(), 0xF0, 0x02), TRUE);
        EXPECT_TRUE(Wire().empty()) << productId;
        // Unplug before the next model is plugged.
        Unplug();
    }
}

TEST_F(RegisterAccessTest, FourByteWriteEndsWithStopAndNoMore) {
    PlugBoard(0x6522);
    const UCHAR reg[] = {0x10};
    const UCHAR data[] = {0x01, 0x02, 0x03};
    // One register byte and three data bytes go out as one four-byte transfer.
    EXPECT_EQ(I2cWrite(Dev(), 0x88, reg, 1, data, 3), TRUE);
    // 0x2FF is read and bit 0 set, the slave written, the four bytes queued in 0x205, command 0x01
    // sent, status polled from busy 0x10 to done 0x04 and read once more, then 0x2FF restored.
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0x88), W(0x205, 0x10),
                                        W(0x205, 0x01), W(0x205, 0x02), W(0x205, 0x03), W(0x200, 0x01),
                                        R(0x201, 0x10), R(0x201, 0x04), R(0x201, 0x04), W(0x2FF, 0x00)}));
    // The decoder's register pointer advances per byte: 0x10 gets 1, 0x11 gets 2, 0x12 gets 3.
    EXPECT_EQ(board->DecoderRegister(0x12), 0x03);
}

TEST_F(RegisterAccessTest, FiveByteWriteSendsFourThenWaitsThenTheFifth) {
    PlugBoard(0x6522);
    const UCHAR bytes[] = {0x10, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(I2cWrite(Dev(), 0x88, bytes, 5, nullptr, 0), TRUE);
    // The first four bytes go with 0x41, which keeps the bus, and status 0x14 is done with the bus
    // held; the fifth byte then goes with 0x01 and the usual ending.
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0x88), W(0x205, 0x10),
                                        W(0x205, 0x01), W(0x205, 0x02), W(0x205, 0x03), W(0x200, 0x41),
                                        R(0x201, 0x10), R(0x201, 0x14), W(0x205, 0x04), W(0x200, 0x01),
                                        R(0x201, 0x10), R(0x201, 0x04), R(0x201, 0x04), W(0x2FF, 0x00)}));
    // Register 0x13 receives the fourth data byte.
    EXPECT_EQ(board->DecoderRegister(0x13), 0x04);
}

TEST_F(RegisterAccessTest, WriteThenReadWhoseFourthByteIsTheLastSendsBothCommands) {
    PlugBoard(0x6522);
    // Gives 0x23 a known value for the later read.
    ASSERT_EQ(WriteDecoderRegister(Dev(), 0x23, 0x5A), TRUE);
    ClearWire();
    const UCHAR bytes[] = {0x20, 0x01, 0x02, 0x03};
    UCHAR read[1] = {};
    // 0x20 is the register and 1, 2, 3 go to 0x20 to 0x22; the one read then comes from 0x23, and
    // 1 is the success result.
    EXPECT_EQ(I2cWriteRead(Dev(), 0x88, bytes, 4, read, 1), 1);
    // The bridge is still busy with 0x21 when 0x41 arrives, and ignores it.
    EXPECT_EQ(Wire(), (std::vector<std::string>{
                          R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0x88), W(0x205, 0x20), W(0x205, 0x01),
                          W(0x205, 0x02), W(0x205, 0x03), W(0x200, 0x21), W(0x200, 0x41), R(0x201, 0x15),
                          R(0x201, 0x15), R(0x209, 0x5A), W(0x200, 0x20), W(0x2FF, 0x00)}));
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(board->DecoderRegister(0x22), 0x03);
}

TEST_F(RegisterAccessTest, FourByteReadAcknowledgesThreeAndEndsWithTheLast) {
    PlugBoard(0x6522);
    const UCHAR address[] = {0x00, 0x04};  // the EEPROM's idVendor and idProduct
    UCHAR read[4] = {};
    // The address 0x0004 goes high byte first; 1 means all four bytes were read.
    EXPECT_EQ(I2cWriteRead(Dev(), 0xA0, address, 2, read, 4), 1);
    // The built-in image holds vendor 0x7E31 and product 0x6522 little-endian at 4 to 7.
    EXPECT_EQ(std::vector<UCHAR>(read, read + 4), (std::vector<UCHAR>{0x31, 0x7E, 0x22, 0x65}));
    // The first byte comes with 0x21, each of the other three with its own 0x60 and status wait,
    // and 0x20 closes the read before 0x2FF is restored.
    EXPECT_EQ(Wire(), (std::vector<std::string>{
                          R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0xA0), W(0x205, 0x00), W(0x205, 0x04),
                          W(0x200, 0x21), R(0x201, 0x10), R(0x201, 0x15), R(0x209, 0x31), W(0x200, 0x60),
                          R(0x201, 0x10), R(0x201, 0x11), R(0x209, 0x7E), W(0x200, 0x60), R(0x201, 0x10),
                          R(0x201, 0x11), R(0x209, 0x22), W(0x200, 0x60), R(0x201, 0x10), R(0x201, 0x11),
                          R(0x209, 0x65), W(0x200, 0x20), W(0x2FF, 0x00)}));
}

// One operation run against a master stuck busy, its expected result and the exact number of
// status reads it makes before giving up.
struct StuckCase {
    const char* label;
    std::function<LONG(CDevice*)> run;
    LONG result;
    std::size_t statusReads;
};

class StuckStatusTest : public RegisterAccessTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckStatusTest, BoundedPollsThenExactlyOneAbort) {
    PlugBoard(0x6522);
    // From here the master reports busy on every status read.
    ASSERT_TRUE(emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 1}));
    const SIZE_T held = kv::pool::OutstandingBlocks();
    EXPECT_EQ(GetParam().run(Dev()), GetParam().result);
    // The waits are bounded, so the status reads can be counted exactly.
    EXPECT_EQ(Count(kStatusRead), GetParam().statusReads);
    // One abort, and nothing sent after it.
    EXPECT_EQ(Count(W(0x200, 0x80)), 1u);
    EXPECT_EQ(Wire().back(), W(0x200, 0x80));
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
}

// Bytes shared by the cases, each using a prefix of them.
const UCHAR kFive[] = {0x10, 1, 2, 3, 4};

// Single-register calls poll 101 times and transfers 501; the three-byte write waits twice, 1002
// reads, before its one abort. The failed read after a two-byte write gives 0xFF, the failed
// four-byte write before a read gives 0.
INSTANTIATE_TEST_SUITE_P(
    Operations, StuckStatusTest,
    ::testing::Values(
        StuckCase{"DecoderWrite", [](CDevice* d) { return LONG{WriteDecoderRegister(d, 0x10, 1)}; }, FALSE,
                  101},
        StuckCase{"DecoderRead", [](CDevice* d) { return ReadDecoderRegister(d, 0x10); }, 0xFF, 101},
        StuckCase{"FiveByteWrite", [](CDevice* d) { return LONG{I2cWrite(d, 0x88, kFive, 5, nullptr, 0)}; },
                  FALSE, 501},
        StuckCase{"ThreeByteWrite", [](CDevice* d) { return LONG{I2cWrite(d, 0x88, kFive, 3, nullptr, 0)}; },
                  FALSE, 2 * 501},
        StuckCase{"ReadAfterWrite",
                  [](CDevice* d) {
                      UCHAR byte = 0;
                      return LONG{I2cWriteRead(d, 0xA0, kFive, 2, &byte, 1)};
                  },
                  0xFF, 501},
        StuckCase{"FourByteWriteBeforeRead",
                  [](CDevice* d) {
                      UCHAR byte = 0;
                      return LONG{I2cWriteRead(d, 0xA0, kFive, 4, &byte, 1)};
                  },
                  0, 501}),
    [](const ::testing::TestParamInfo<StuckCase>& entry) { return entry.param.label; });

TEST_F(RegisterAccessTest, ChipThatNeverAcknowledgesFailsAfterOneAbort) {
    PlugBoard(0x6522);
    // Only 0x88 fails to acknowledge; this fault's number is the slave address.
    ASSERT_TRUE(emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cNoAcknowledge, 0x88}));
    // 101 status reads, then one abort.
    EXPECT_EQ(WriteDecoderRegister(Dev(), 0x10, 0x01), FALSE);
    EXPECT_EQ(Count(kStatusRead), 101u);
    EXPECT_EQ(Wire().back(), W(0x200, 0x80));
    // The master works again for the others.
    const UCHAR address[] = {0x00, 0x00};
    UCHAR signature[4] = {};
    // The EEPROM still answers.
    EXPECT_EQ(I2cWriteRead(Dev(), 0xA0, address, 2, signature, 4), 1);
    EXPECT_EQ(std::string(signature, signature + 4), "KV38");
    // A chip the board does not carry is as silent.
    const UCHAR latch[] = {0x00};
    // 0x6522 has no expander at 0x40, so this write fails as well.
    EXPECT_EQ(I2cWrite(Dev(), 0x40, latch, 1, nullptr, 0), FALSE);
}

TEST_F(RegisterAccessTest, BusControlBitZeroIsSetForTheTransferAndRestored) {
    PlugBoard(0x6522);
    // Presets 0x2FF so its other bits can be seen to survive.
    ASSERT_EQ(WriteRegister(Dev(), 0x2FF, 0x36), TRUE);
    ClearWire();
    const UCHAR bytes[] = {0x00, 0x80, 0x01};
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, bytes, 3, nullptr, 0), TRUE);
    std::vector<std::string> wire = Wire();
    // 0x36 is read, 0x37 written with bit 0 set for the transfer, and 0x36 written back at the
    // end.
    EXPECT_EQ(wire.front(), R(0x2FF, 0x36));
    EXPECT_EQ(wire[1], W(0x2FF, 0x37));
    EXPECT_EQ(wire.back(), W(0x2FF, 0x36));

    // A failed read of 0x2FF is taken as 0xFF: bit 0 set during, 0xFE afterwards.
    ClearWire();
    // The first request, the read of 0x2FF, stalls, and the wire shows it with no byte.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 1});
    // The stalled read does not fail the transfer.
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, bytes, 3, nullptr, 0), TRUE);
    wire = Wire();
    EXPECT_EQ(wire.front(), "CTRL C0 00 0000 02FF 0001");
    EXPECT_EQ(wire[1], W(0x2FF, 0xFF));
    EXPECT_EQ(wire.back(), W(0x2FF, 0xFE));

    // A refused write of 0x2FF ends the transfer at once.
    ClearWire();
    // The second request, the write of 0x2FF, stalls: only that read and write reach the wire.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 2});
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, bytes, 3, nullptr, 0), FALSE);
    EXPECT_EQ(Wire().size(), 2u);

    // A failed transfer leaves bit 0 set.
    ASSERT_EQ(WriteRegister(Dev(), 0x2FF, 0x36), TRUE);
    ASSERT_TRUE(emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cNoAcknowledge, 0xA0}));
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, bytes, 3, nullptr, 0), FALSE);
    // No restore after the failure: 0x36 with bit 0 set.
    EXPECT_EQ(board->PeekRegister(0x2FF), 0x37);
}

TEST_F(RegisterAccessTest, EepromRefusesWritesWhileProtected) {
    PlugBoard(0x6522);
    const UCHAR address[] = {0x00, 0x80};
    const UCHAR data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    UCHAR read[4] = {};
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, address, 2, data, 4), TRUE);  // acknowledged, not written
    EXPECT_EQ(I2cWriteRead(Dev(), 0xA0, address, 2, read, 4), 1);
    // The protected EEPROM keeps 0x00 at 0x80 to 0x83.
    EXPECT_EQ(std::vector<UCHAR>(read, read + 4), std::vector<UCHAR>(4, 0x00));
    EXPECT_EQ(board->RefusedEepromWrites(), 1u);

    // Register 0x001 is the write protect: 0x00 lifts it, and 0x01 puts it back before the read.
    ASSERT_EQ(WriteRegister(Dev(), 0x001, 0x00), TRUE);
    EXPECT_EQ(I2cWrite(Dev(), 0xA0, address, 2, data, 4), TRUE);
    ASSERT_EQ(WriteRegister(Dev(), 0x001, 0x01), TRUE);
    EXPECT_EQ(I2cWriteRead(Dev(), 0xA0, address, 2, read, 4), 1);
    EXPECT_EQ(std::vector<UCHAR>(read, read + 4), std::vector<UCHAR>(data, data + 4));
}

TEST_F(RegisterAccessTest, GpioExpandersReadTheLinesNotTheLatch) {
    PlugBoard(0x6520);
    // Direction 0x00FF, data 0x0F0F: outputs take the data, inputs are released high.
    const UCHAR low[] = {0x0F};
    const UCHAR high[] = {0xFF};
    EXPECT_EQ(I2cWrite(Dev(), 0x40, low, 1, nullptr, 0), TRUE);
    EXPECT_EQ(I2cWrite(Dev(), 0x42, high, 1, nullptr, 0), TRUE);
    EXPECT_EQ(board->GpioLatch(kv::emu::GpioPort::Expander40), 0x0F);
    EXPECT_EQ(board->GpioLatch(kv::emu::GpioPort::Expander42), 0xFF);
    ASSERT_TRUE(board->SetGpioInputs(kv::emu::GpioPort::Expander40, 0xF0));  // cannot override the drive
    ASSERT_TRUE(board->SetGpioInputs(kv::emu::GpioPort::Expander42, 0x3C));

    ClearWire();
    UCHAR lines[2] = {};
    // No write bytes: the read goes straight to the chip.
    EXPECT_EQ(I2cWriteRead(Dev(), 0x40, nullptr, 0, &lines[0], 1), 1);
    EXPECT_EQ(I2cWriteRead(Dev(), 0x42, nullptr, 0, &lines[1], 1), 1);
    // The lines are latch and outside levels together: 0x0F & 0xF0 = 0x00 and 0xFF & 0x3C = 0x3C.
    EXPECT_EQ(lines[0], 0x00);
    EXPECT_EQ(lines[1], 0x3C);
    // Without write bytes the read starts with 0x60.
    const std::vector<std::string> wire = Wire();
    // The first nine lines are the read from 0x40; the read from 0x42 has the same shape.
    EXPECT_EQ(std::vector<std::string>(wire.begin() + 9, wire.end()),
              (std::vector<std::string>{R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0x42), W(0x200, 0x60),
                                        R(0x201, 0x10), R(0x201, 0x11), R(0x209, 0x3C), W(0x200, 0x20),
                                        W(0x2FF, 0x00)}));
}

TEST_F(RegisterAccessTest, UnansweredRequestInsideATransferCostsOneTimeOut) {
    PlugBoard(0x6522);
    const SIZE_T held = kv::pool::OutstandingBlocks();
    // The fourth request of the transfer (its first data byte) is never answered; the fault fires
    // once, so every other request is answered at once.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 4});
    const UCHAR bytes[] = {0x10, 0x01};
    const LONGLONG started = kv::clock::Now100ns();
    EXPECT_EQ(I2cWrite(Dev(), 0x88, bytes, 2, nullptr, 0), FALSE);
    // The transfer waited the unanswered request out (a lower bound: platform time only grows, so
    // a busy machine cannot break it)...
    EXPECT_GE(kv::clock::Now100ns() - started, -USB_REQUEST_TIMEOUT);
    // ...and then sent nothing more: no abort, no second byte, so no second request could time out.
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{R(0x2FF, 0x00), W(0x2FF, 0x01), W(0x203, 0x88), W(0x205, 0x10)}));
    // Nothing leaks, though the transfer stopped midway.
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
}

}  // namespace
}  // namespace kv::usb::test
