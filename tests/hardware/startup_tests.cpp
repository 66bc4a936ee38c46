// The hardware start-up against the emulated board: the bridge writes in their order, the power
// sequencing of the product, the decoder or PL4460 programming, and what a model without a
// sequence touches (nothing).
#include <algorithm>

#include "driver/hardware/Initialization.h"
#include "emulator/Faults.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

const std::vector<RegWrite> kBridgeReset = {
    {0x001, 0x01}, {0x002, 0xFF}, {0x003, 0x03}, {0x000, 0x00}, {0x001, 0x01}, {0x000, 0x20},
};

const std::vector<RegWrite> kBridgeSetup = {
    {0x00D, 0x00}, {0x00F, 0x00}, {0x018, 0x10}, {0x01B, 0x0E}, {0x01C, 0x46}, {0x01A, 0x14}, {0x019, 0x00},
    {0x300, 0x12}, {0x350, 0x41}, {0x351, 0x00}, {0x352, 0x00}, {0x353, 0x00}, {0x300, 0x80}, {0x018, 0x10},
    {0x103, 0x00}, {0x110, 0x03}, {0x111, 0x00}, {0x112, 0x02}, {0x113, 0x00}, {0x114, 0xA3}, {0x115, 0x05},
    {0x116, 0xF2}, {0x117, 0x00}, {0x100, 0x33}, {0x202, 0x08},
};

const std::vector<RegWrite> kDecoderSetup = {
    {0x06, 0x00}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x14}, {0x09, 0xF2}, {0x0A, 0x0B},
    {0x0B, 0xD2}, {0x19, 0xDE}, {0x1A, 0x0F}, {0x1B, 0x00}, {0x28, 0x0E}, {0x29, 0x03},
    {0x2D, 0x07}, {0x2F, 0x06}, {0x4C, 0x0D}, {0x55, 0x00}, {0x6B, 0x26}, {0x6C, 0x36},
    {0x6D, 0xF0}, {0x6E, 0x28}, {0x06, 0x80}, {0x6F, 0x98}, {0x64, 0x55}, {0x06, 0x80},
};

struct PowerCase {
    USHORT vendorId;
    USHORT productId;
    // With the general control register reading 0x20 after the reset, as the board's does.
    std::vector<RegWrite> power;
};

class StartupSequence : public HardwareTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(StartupSequence, BridgeThenPowerThenDecoderInOrder) {
    const PowerCase& c = GetParam();
    Start(c.productId, c.vendorId);
    const std::vector<kv::emu::ControlRecord> trace = Trace();

    std::vector<RegWrite> expected = kBridgeReset;
    expected.insert(expected.end(), kBridgeSetup.begin(), kBridgeSetup.end());
    expected.insert(expected.end(), c.power.begin(), c.power.end());
    expected.push_back({0x5F0, 0x08});
    // The supervision thread only reads while the analog path is off: these are all the start's.
    EXPECT_EQ(BridgeWrites(trace), expected);

    std::vector<std::size_t> decoderPositions;
    EXPECT_EQ(ChipWrites(trace, 0x88, &decoderPositions), kDecoderSetup);
    ASSERT_FALSE(decoderPositions.empty());
    // Every power write comes before the first decoder write.
    const RegWrite lastPower = c.power.back();
    std::size_t lastPowerPosition = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (IsRegisterWrite(trace[i]) && trace[i].setup.index == lastPower.reg &&
            (trace[i].setup.value & 0xFFu) == lastPower.value) {
            lastPowerPosition = i;
        }
    }
    EXPECT_LT(lastPowerPosition, decoderPositions.front());
    // The start-up ends with the EEPROM selected and the bus control and 0x5F0 bits set.
    EXPECT_EQ(Board().PeekRegister(0x2FF) & 0x01, 0x01);
    EXPECT_EQ(Board().PeekRegister(0x5F0), 0x08);
    EXPECT_EQ(Board().PeekRegister(0x001), 0x01);
    EXPECT_EQ(m_device->Context()->m_bDecoderRevision, TRUE);  // the board's decoder reads 0x59
    EXPECT_TRUE(IsSupervisionRunning(m_device->Context()));
}

INSTANTIATE_TEST_SUITE_P(
    Products, StartupSequence,
    ::testing::Values(
        PowerCase{0x7E31,
                  0x6522,
                  {{0x500, 0x00}, {0x50C, 0x01}, {0x000, 0x20}, {0x000, 0x30}, {0x000, 0x30}, {0x000, 0x38}}},
        PowerCase{0x7E37,
                  0x0408,
                  {{0x500, 0x84},
                   {0x500, 0x8C},
                   {0x500, 0x9C},
                   {0x500, 0x8C},
                   {0x506, 0x01},
                   {0x507, 0x00},
                   {0x000, 0x20},
                   {0x000, 0x28}}}));

TEST_F(HardwareTest, ModelOutsideTheDecoderListTouchesNoRegister) {
    Plug(0x1510);
    EXPECT_EQ(m_device->host->Start(), STATUS_UNSUCCESSFUL);
    const std::vector<kv::emu::ControlRecord> trace = Trace();
    EXPECT_TRUE(std::none_of(trace.begin(), trace.end(), [](const kv::emu::ControlRecord& record) {
        return IsRegisterWrite(record) || IsRegisterRead(record);
    }));
    // The supervision thread runs all the same, and only waits.
    EXPECT_TRUE(IsSupervisionRunning(m_device->Context()));
}

TEST_F(HardwareTest, Pl4460OnlyModelProgramsThePl4460AndNoDecoder) {
    CDevice* device = Start(0x6523);
    const std::vector<kv::emu::ControlRecord> trace = Trace();
    EXPECT_TRUE(ChipWrites(trace, 0x88).empty());
    EXPECT_FALSE(ChipWrites(trace, 0x90).empty());
    // NTSC: 240-line fields and the 525-line timing; the documented table and rows are in place.
    EXPECT_EQ(Board().Pl4460Register(0x03, 0x10), 0xF0);
    EXPECT_EQ(Board().Pl4460Register(0x1C, 0x04), 0x0D);
    EXPECT_EQ(Board().Pl4460Register(0x1C, 0x05), 0x02);
    const std::uint8_t verticalFilter[] = {0x08, 0x08, 0x07, 0x04, 0x01, 0x00};
    for (std::uint8_t reg = 0; reg < sizeof(verticalFilter); ++reg) {
        EXPECT_EQ(Board().Pl4460Register(0x0D, reg), verticalFilter[reg]) << int{reg};
    }
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x15), 0x8C);
    EXPECT_EQ(Board().Pl4460Register(0x19, 0x00), 0xFF);
    // Only 7E31:6524 ends with the chip's second output on.
    EXPECT_EQ(Board().Pl4460Register(0x1D, 0x00), 0x01);
    EXPECT_EQ(device->m_bDecoderRevision, FALSE);
}

TEST_F(HardwareTest, DecoderAndPl4460ModelProgramsBoth) {
    Start(0x6524);
    const std::vector<kv::emu::ControlRecord> trace = Trace();
    std::vector<std::size_t> pl4460Positions;
    std::vector<std::size_t> decoderPositions;
    ChipWrites(trace, 0x90, &pl4460Positions);
    EXPECT_EQ(ChipWrites(trace, 0x88, &decoderPositions), kDecoderSetup);
    ASSERT_FALSE(pl4460Positions.empty());
    ASSERT_FALSE(decoderPositions.empty());
    EXPECT_LT(pl4460Positions.back(), decoderPositions.front());
    EXPECT_EQ(Board().Pl4460Register(0x1D, 0x00), 0x0D);
    EXPECT_EQ(Board().Pl4460Register(0x00, 0xF1), 0x01);
}

TEST_F(HardwareTest, FailedStepEndsTheStartUpWithTheThreadRunning) {
    CDevice* device = Start(0x6522);
    StopSupervision(device);
    // The bus hangs: the decoder step fails after the bridge and power steps went through.
    ASSERT_TRUE(m_device->usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 0}));
    ClearTrace();
    EXPECT_EQ(InitializeHardware(device), STATUS_IO_DEVICE_ERROR);
    EXPECT_TRUE(IsSupervisionRunning(device));
    EXPECT_FALSE(BridgeWrites(Trace()).empty());
    m_device->usb->ClearFaults();
    // The supervision lock is free again, read without waiting.
    EXPECT_EQ(KeReadStateSemaphore(&device->m_semSupervisionThread), 1);
}

}  // namespace
}  // namespace hardware_test
