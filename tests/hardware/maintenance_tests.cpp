// EEPROM, board memory, GPIO and debug register access on the emulated board.
#include <algorithm>
#include <array>
#include <numeric>

#include "driver/hardware/Maintenance.h"
#include "emulator/Faults.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

// Writes to the EEPROM's address in the I2C slave register, i.e. EEPROM transactions.
std::size_t EepromTransfers(const std::vector<kv::emu::ControlRecord>& trace) {
    // Counts the writes of slave address 0xA0 into the I2C slave register, one per EEPROM
    // transaction, whether it reads or writes.
    return static_cast<std::size_t>(
        std::count_if(trace.begin(), trace.end(), [](const kv::emu::ControlRecord& r) {
            return IsRegisterWrite(r) && r.setup.index == 0x203 && r.setup.value == 0xA0;
        }));
}

class MaintenanceTest : public HardwareTest {
  protected:
    // A device whose EEPROM holds its own address in every byte.
    CDevice* StartWithCountingEeprom(USHORT productId) {
        // The board is replaced before Start, so the driver's start-up already runs against the
        // counting EEPROM.
        Plug(productId);
        kv::emu::BoardOptions options;
        options.eeprom.emplace(kv::emu::Eeprom::kSize);
        // Byte i holds i, wrapping every 256 bytes, so any 4-byte read shows the address it came
        // from.
        std::iota(options.eeprom->begin(), options.eeprom->end(), std::uint8_t{0});
        std::string error;
        m_device->board = kv::emu::AttachBoard(*m_device->usb, options, error);
        EXPECT_NE(m_device->board, nullptr) << error;
        EXPECT_EQ(m_device->host->Start(), STATUS_SUCCESS);
        CDevice* device = m_device->Context();
        // The start-up may have moved the cursor, so it is rewound to address 0 before the test
        // begins.
        WriteEepromAtCursor(device, EEPROM_CURSOR_REWIND);
        return device;
    }
};

// The little-endian word of four counting bytes from `address`; for example, Word(4) is
// 0x07060504.
ULONG Word(unsigned address) {
    return address | ((address + 1) << 8) | ((address + 2) << 16) | ((address + 3) << 24);
}

TEST_F(MaintenanceTest, CursorWalksTheFirst256BytesAndWrapsAfter64Reads) {
    CDevice* device = StartWithCountingEeprom(0x6522);
    // 64 reads of 4 bytes cover bytes 0 to 255, after which the cursor is back at 0.
    for (unsigned read = 0; read < 64; ++read) {
        ASSERT_EQ(ReadEepromAtCursor(device), Word(4 * read)) << read;
    }
    EXPECT_EQ(EepromCursor(), 0u);
    EXPECT_EQ(ReadEepromAtCursor(device), Word(0));
}

TEST_F(MaintenanceTest, RewindValueOnlyRewinds) {
    CDevice* device = StartWithCountingEeprom(0x6522);
    ReadEepromAtCursor(device);
    ReadEepromAtCursor(device);
    // Each read advances the cursor by 4, so two reads leave it at 8.
    EXPECT_EQ(EepromCursor(), 8u);
    ClearTrace();
    WriteEepromAtCursor(device, EEPROM_CURSOR_REWIND);
    // A rewind only resets the cursor and touches no EEPROM at all.
    EXPECT_EQ(EepromTransfers(Trace()), 0u);
    EXPECT_EQ(EepromCursor(), 0u);
    EXPECT_EQ(ReadEepromAtCursor(device), Word(0));
}

TEST_F(MaintenanceTest, CursorWriteLeavesTheWriteProtectionAlone) {
    CDevice* device = StartWithCountingEeprom(0x6522);
    const auto before = Board().EepromContents();
    ClearTrace();
    WriteEepromAtCursor(device, 0x11223344);
    // No bridge write happens, so protection register 0x001 is left as the start-up set it.
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
    EXPECT_EQ(EepromTransfers(Trace()), 1u);
    // Protected after the start-up: the EEPROM takes the transfer and writes nothing.
    EXPECT_EQ(Board().EepromContents(), before);
    EXPECT_EQ(Board().RefusedEepromWrites(), 1u);
    // The cursor advances by 4 even though the write was refused.
    EXPECT_EQ(EepromCursor(), 4u);

    // Writes 0 to bridge register 0x001 straight into the emulator, lifting the EEPROM protection
    // without going through the driver.
    Board().OnVendorRequest(kv::emu::Setup{0x40, 0x01, 0x00, 0x001, 0}, {});
    WriteEepromAtCursor(device, 0x11223344);
    const auto after = Board().EepromContents();
    // The word lands at cursor 4 in little-endian order.
    EXPECT_EQ((std::array<std::uint8_t, 4>{after[4], after[5], after[6], after[7]}),
              (std::array<std::uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
}

TEST_F(MaintenanceTest, BoardMemoryWriteIsBracketedByTheProtectionRegister) {
    CDevice* device = StartWithCountingEeprom(0x6522);
    // The key the device starts with when no store setting overrides it.
    EXPECT_EQ(device->CustomDebugBoardMemoryWriteKeyProperty, 0x4B563817u);
    std::array<UCHAR, 16> data;
    std::iota(data.begin(), data.end(), UCHAR{0xB0});
    SetBoardMemoryWriteEnable(device->CustomDebugBoardMemoryWriteKeyProperty);
    ClearTrace();
    EXPECT_EQ(WriteBoardMemory(device, data.data(), data.size()), STATUS_SUCCESS);

    const std::vector<kv::emu::ControlRecord> trace = Trace();
    // The only bridge writes are 0x001 = 0 before the data and 0x001 = 1 after it: unprotect, then
    // protect again.
    EXPECT_EQ(BridgeWrites(trace), (std::vector<RegWrite>{{0x001, 0x00}, {0x001, 0x01}}));
    // The 16 bytes go out in four EEPROM transactions.
    EXPECT_EQ(EepromTransfers(trace), 4u);
    // These start at values that fail the order checks below unless a matching write is found.
    std::size_t unprotect = trace.size();
    std::size_t protect = 0;
    std::size_t firstTransfer = trace.size();
    std::size_t lastTransfer = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (!IsRegisterWrite(trace[i])) {
            continue;
        }
        if (trace[i].setup.index == 0x001) {
            (trace[i].setup.value == 0 ? unprotect : protect) = i;
        } else if (trace[i].setup.index == 0x203 && trace[i].setup.value == 0xA0) {
            firstTransfer = std::min(firstTransfer, i);
            lastTransfer = i;
        }
    }
    EXPECT_LT(unprotect, firstTransfer);
    EXPECT_GT(protect, lastTransfer);
    const auto eeprom = Board().EepromContents();
    // Board memory lives at EEPROM offset 0x80.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), eeprom.begin() + 0x80));
    // The protection is back on once the write ends.
    EXPECT_EQ(Board().PeekRegister(0x001), 0x01);

    std::array<UCHAR, 16> read{};
    EXPECT_EQ(ReadBoardMemory(device, read.data(), read.size()), STATUS_SUCCESS);
    EXPECT_EQ(read, data);
    // A buffer shorter than the 16-byte board memory is refused in both directions.
    EXPECT_EQ(ReadBoardMemory(device, read.data(), 15), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(WriteBoardMemory(device, data.data(), 15), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(MaintenanceTest, BoardMemoryWriteWithoutTheKeyIsIgnored) {
    CDevice* device = StartWithCountingEeprom(0x6522);
    const auto before = Board().EepromContents();
    std::array<UCHAR, 16> data{};
    data.fill(0x5A);
    // With a key off by one bit, the write still reports success but sends nothing and changes no
    // byte.
    SetBoardMemoryWriteEnable(device->CustomDebugBoardMemoryWriteKeyProperty ^ 1);
    ClearTrace();
    EXPECT_EQ(WriteBoardMemory(device, data.data(), data.size()), STATUS_SUCCESS);
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
    EXPECT_EQ(EepromTransfers(Trace()), 0u);
    EXPECT_EQ(Board().EepromContents(), before);
}

TEST_F(MaintenanceTest, BoardMemoryKeyIsASettingOfTheStore) {
    Plug(0x6522);
    // The key is stored before Start so the driver reads it from the store at start-up.
    Store("CustomDebugBoardMemoryWriteKeyProperty", 0x12345678);
    ASSERT_EQ(m_device->host->Start(), STATUS_SUCCESS);
    CDevice* device = m_device->Context();
    EXPECT_EQ(device->CustomDebugBoardMemoryWriteKeyProperty, 0x12345678u);
    std::array<UCHAR, 16> data{};
    data.fill(0x77);
    SetBoardMemoryWriteEnable(0x12345678);
    EXPECT_EQ(WriteBoardMemory(device, data.data(), data.size()), STATUS_SUCCESS);
    // 0x8F = 0x80 + 15 is the last byte of the 16 written.
    EXPECT_EQ(Board().EepromContents()[0x8F], 0x77);
}

TEST_F(HardwareTest, GpioExpandersTakeOutputsAndReleaseInputs) {
    CDevice* device = Start(0x6520);
    // Direction 0x00FF makes the low byte outputs on expander 0x40 and the high byte inputs on
    // 0x42. Inputs are released high (0xFF).
    SetGpioDirection(device, 0x00FF);
    EXPECT_EQ(Board().GpioLatch(kv::emu::GpioPort::Expander40), 0x00);
    EXPECT_EQ(Board().GpioLatch(kv::emu::GpioPort::Expander42), 0xFF);
    // Only output bits reach a latch, so 0x42 stays at 0xFF despite the 0x0F written to its half.
    SetGpioData(device, 0x0F0F);
    EXPECT_EQ(Board().GpioLatch(kv::emu::GpioPort::Expander40), 0x0F);
    EXPECT_EQ(Board().GpioLatch(kv::emu::GpioPort::Expander42), 0xFF);
    EXPECT_EQ(device->CustomGpioDirectionProperty, 0x00FFu);
    EXPECT_EQ(device->CustomGpioDataProperty, 0x0F0Fu);

    Board().SetGpioInputs(kv::emu::GpioPort::Expander42, 0x7F);
    // A read combines the input pins of 0x42 (0x7F) with the low output byte (0x0F) and stores the
    // result back into the property.
    EXPECT_EQ(GetGpioData(device), 0x7F0Fu);
    EXPECT_EQ(device->CustomGpioDataProperty, 0x7F0Fu);
}

TEST_F(HardwareTest, BridgeGpioLinesOn6525) {
    CDevice* device = Start(0x6525);
    SetGpioDirection(device, 0x80);
    EXPECT_EQ(Board().PeekRegister(0x002), 0xBF);
    SetGpioData(device, 0xC0);
    EXPECT_EQ(Board().GpioLatch(kv::emu::GpioPort::Bridge), 0xC0);
    // The mask keeps bits 6 and up; bit 7 is the output set high, and bit 6 an input that reads
    // high here.
    EXPECT_EQ(GetGpioData(device) & 0xFFC0, 0xC0u);
    Board().SetGpioInputs(kv::emu::GpioPort::Bridge, 0x00);
    // Pulling the inputs low clears bit 6 while the output bit 7 stays set.
    EXPECT_EQ(GetGpioData(device) & 0xFFC0, 0x80u);
}

TEST_F(HardwareTest, GpioOnModelsWithoutLinesOnlyStores) {
    CDevice* device = Start(0x6522);
    ClearTrace();
    SetGpioDirection(device, 0xFFFF);
    SetGpioData(device, 0x1234);
    EXPECT_EQ(device->CustomGpioDataProperty, 0x1234u);
    // This model has no GPIO lines: a read returns 0 and overwrites the stored data with it.
    EXPECT_EQ(GetGpioData(device), 0u);
    EXPECT_EQ(device->CustomGpioDataProperty, 0u);
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
    // No I2C transaction is addressed to either expander (0x40 or 0x42).
    for (const auto& record : Trace()) {
        EXPECT_FALSE(IsRegisterWrite(record) && record.setup.index == 0x203 &&
                     (record.setup.value == 0x40 || record.setup.value == 0x42));
    }
}

TEST_F(HardwareTest, DebugRegisterReadsAndWritesTheDecoder) {
    CDevice* device = Start(0x6522);
    SetDebugRegisterAddress(0x11C);  // only the low byte counts
    // Reads decoder register 0x1C through the I2C bridge.
    EXPECT_EQ(ReadDebugRegister(device), 0x08);
    SetDebugRegisterValue(0x209);
    // A value of 0x209 writes only its low byte, so the decoder then holds 0x09; the return of 1
    // reports success.
    EXPECT_EQ(WriteDebugRegister(device), 1u);
    EXPECT_EQ(Decoder(0x1C), 0x09u);

    // With the I2C bus busy, the write returns 0 and the read yields 0xFF.
    ASSERT_TRUE(m_device->usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 0}));
    EXPECT_EQ(WriteDebugRegister(device), 0u);
    EXPECT_EQ(ReadDebugRegister(device), 0xFF);
    m_device->usb->ClearFaults();
}

TEST_F(HardwareTest, DebugRegisterWithoutADecoder) {
    Plug(0x1510);
    // Start fails on this model, yet the context is still used for the debug calls below.
    EXPECT_EQ(m_device->host->Start(), STATUS_UNSUCCESSFUL);
    CDevice* device = m_device->Context();
    ClearTrace();
    SetDebugRegisterAddress(0x00);
    // Without a decoder the read returns -1 and the write reports 1, with no control traffic at
    // all.
    EXPECT_EQ(ReadDebugRegister(device), -1);
    EXPECT_EQ(WriteDebugRegister(device), 1u);
    EXPECT_TRUE(Trace().empty());
}

// 0xFF is both a byte a register can hold and what a failed read yields: the status tells them apart.
TEST_F(HardwareTest, DebugRegisterStatusTellsAReadFfFromAFailedRead) {
    CDevice* device = Start(0x6522);
    SetDebugRegisterAddress(0x1C);
    SetDebugRegisterValue(0xFF);
    ASSERT_EQ(WriteDebugRegister(device), 1u);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A successful read of a stored 0xFF reports STATUS_SUCCESS through the optional status
    // pointer.
    EXPECT_EQ(ReadDebugRegister(device, &status), 0xFF);
    EXPECT_EQ(status, STATUS_SUCCESS);

    // A missing acknowledge from the decoder and a busy bus both make the same 0xFF read report
    // STATUS_IO_DEVICE_ERROR.
    for (const kv::emu::Fault fault : {kv::emu::Fault{kv::emu::FaultKind::I2cNoAcknowledge, 0x88},
                                       kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 0}}) {
        ASSERT_TRUE(m_device->usb->InjectFault(fault));
        status = STATUS_SUCCESS;
        EXPECT_EQ(ReadDebugRegister(device, &status), 0xFF);
        EXPECT_EQ(status, STATUS_IO_DEVICE_ERROR) << kv::emu::FaultName(fault.kind);
        m_device->usb->ClearFaults();
    }
}

TEST_F(HardwareTest, EepromAndBoardMemoryReportAChipThatDoesNotAnswer) {
    CDevice* device = Start(0x6522);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ReadEepromAtCursor(device, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);

    // An EEPROM that does not acknowledge fails cursor reads, cursor writes and board memory reads
    // alike with STATUS_IO_DEVICE_ERROR.
    ASSERT_TRUE(m_device->usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cNoAcknowledge, 0xA0}));
    ReadEepromAtCursor(device, &status);
    EXPECT_EQ(status, STATUS_IO_DEVICE_ERROR);
    WriteEepromAtCursor(device, 0x11223344, &status);
    EXPECT_EQ(status, STATUS_IO_DEVICE_ERROR);
    std::array<UCHAR, BOARD_MEMORY_SIZE> bytes{};
    EXPECT_EQ(ReadBoardMemory(device, bytes.data(), bytes.size()), STATUS_IO_DEVICE_ERROR);
    m_device->usb->ClearFaults();
}

}  // namespace
}  // namespace hardware_test
