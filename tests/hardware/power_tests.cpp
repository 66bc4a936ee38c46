// Analog path power against the emulated board: reference counting, the programming of the first
// power-on, the bandwidth per output width, selective suspend, and the device power transitions
// with streams holding power.
#include <algorithm>

#include "driver/hardware/PowerControl.h"
#include "driver/hardware/VideoControl.h"
#include "emulator/Faults.h"
#include "platform/kernel/Power.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

// Reads the count of streams holding analog power through LoadShared, the same accessor these
// tests use for every field that other threads also write.
LONG References(const CDevice* device) {
    return LoadShared(device->m_nAnalogCaptureStreamPowerReference);
}

// Bit 7 of bridge register 0x100 is the capture bit these tests check. The start-up writes 0x33
// there, which leaves it clear, and the capture start writes 0xB3, which sets it (0xB3 & 0x80 =
// 0x80).
bool Capturing(kv::emu::Board& board) {
    return (board.PeekRegister(0x100) & 0x80) != 0;
}

// std::search needs the run to appear as adjacent writes in this order, so a write slipped in
// between fails the check. An empty run always matches.
bool ContainsRun(const std::vector<RegWrite>& writes, const std::vector<RegWrite>& run) {
    return std::search(writes.begin(), writes.end(), run.begin(), run.end()) != writes.end();
}

// Matches the USB standard CLEAR_FEATURE request (bmRequestType 0x02 for an endpoint recipient,
// bRequest 0x01) whose wIndex is the endpoint address. The feature selector is not checked.
bool PipeReset(const std::vector<kv::emu::ControlRecord>& trace, unsigned endpoint) {
    return std::any_of(trace.begin(), trace.end(), [&](const kv::emu::ControlRecord& record) {
        return record.setup.requestType == 0x02 && record.setup.request == 0x01 &&
               record.setup.index == endpoint;
    });
}

// These are the first four writes of the start-up's bridge reset. Finding them after a wake shows
// the bridge was set up again from scratch.
const std::vector<RegWrite> kBridgeReset = {{0x001, 0x01}, {0x002, 0xFF}, {0x003, 0x03}, {0x000, 0x00}};

TEST_F(HardwareTest, FirstStreamProgramsLastStreamStopsOthersOnlyCount) {
    CDevice* device = Start(0x6522);
    SetVideoFormat(device, 720, 480);
    // Clearing the trace here leaves only the first power-on's traffic for the checks that follow.
    ClearTrace();
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 1);
    EXPECT_TRUE(Capturing(Board()));
    EXPECT_FALSE(BridgeWrites(Trace()).empty());
    // The capture start holds the window's vertical end at 0 while bit 7 comes on.
    EXPECT_TRUE(ContainsRun(BridgeWrites(Trace()), {{0x116, 0x00}, {0x117, 0x00}, {0x100, 0xB3}}));
    // The run holds 0x116 at zero, but the register later reads 243, so the zero lasts only while
    // capture is switched on.
    EXPECT_EQ(Board().PeekRegister(0x116), 243);

    // A second stream only moves the count from 1 to 2 and back to 1. It sends nothing to the
    // bridge or to the decoder at 0x88, and capture stays on.
    ClearTrace();
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 2);
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 1);
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
    EXPECT_TRUE(ChipWrites(Trace(), 0x88).empty());
    EXPECT_TRUE(Capturing(Board()));

    // Setting 2 before the last power-off lets the test see that the last power-off resets the
    // published copy-protection value to 0.
    StoreShared(device->AnalogCopyProtMacrovisionProperty, ULONG{2});
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 0);
    EXPECT_FALSE(Capturing(Board()));
    EXPECT_EQ(LoadShared(device->AnalogCopyProtMacrovisionProperty), 0u);
    // The supervision thread keeps running after the path goes off.
    EXPECT_TRUE(IsSupervisionRunning(device));

    ClearTrace();
    // A power-off with no stream left keeps the count at 0 and sends no bridge write.
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 0);
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
}

// Holds the output width, whether the flexible-resolution patch is on, and the alternate setting
// expected on interface 0 after the power-on.
struct BandwidthCase {
    ULONG width;
    bool flexible;
    std::uint8_t alternateSetting;
};

class Bandwidth : public HardwareTest, public ::testing::WithParamInterface<BandwidthCase> {};

TEST_P(Bandwidth, AlternateSettingOfTheVideoInterface) {
    const BandwidthCase& c = GetParam();
    CDevice* device = Start(0x6522);
    // The patch and the format are both set before the power-on, which is the step that picks the
    // alternate setting.
    device->CustomAnalogVideoFlexibleResolutionPatchProperty = c.flexible ? 1 : 0;
    SetVideoFormat(device, c.width, c.width == 720 ? 480 : 240);
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(m_device->usb->AlternateSetting(0), c.alternateSetting);
}

// With the patch off, widths 160 and 180 both give setting 1, 720 gives 5, and 480 and 0 give 0.
// With the patch on, 160 gives 5, the same as 720.
INSTANTIATE_TEST_SUITE_P(Widths, Bandwidth,
                         ::testing::Values(BandwidthCase{160, false, 1}, BandwidthCase{180, false, 1},
                                           BandwidthCase{256, false, 2}, BandwidthCase{352, false, 4},
                                           BandwidthCase{720, false, 5}, BandwidthCase{480, false, 0},
                                           BandwidthCase{160, true, 5}, BandwidthCase{0, false, 0}));

TEST_F(HardwareTest, Pl4460ModelsResetThePl4460AtPowerOn) {
    CDevice* device = Start(0x6524);
    ClearTrace();
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    const std::vector<RegWrite> bridge = BridgeWrites(Trace());
    // On this model the power-on writes 0x38, 0x30, 0x38 to bridge register 0x000 as three
    // adjacent writes.
    EXPECT_TRUE(ContainsRun(bridge, {{0x000, 0x38}, {0x000, 0x30}, {0x000, 0x38}}));
    const std::vector<RegWrite> decoder = ChipWrites(Trace(), 0x88);
    const std::vector<RegWrite> besidePl4460 = {
        {0x06, 0x00}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x12}, {0x09, 0xF4}, {0x19, 0xDE}, {0x1A, 0x0F},
        {0x1B, 0x00}, {0x1C, 0x0F}, {0x28, 0x0E}, {0x2E, 0xA5}, {0x2F, 0x06}, {0x6B, 0x26}, {0x6C, 0x36},
        {0x6D, 0xF0}, {0x6E, 0x28}, {0x64, 0x55}, {0x6F, 0x98}, {0x06, 0x80}};
    // The decoder writes must be adjacent and in this order, so adding or reordering one write in
    // this model's list fails the check.
    EXPECT_TRUE(ContainsRun(decoder, besidePl4460));
    // The standard comes after them and overrides 0x1C.
    EXPECT_EQ(Decoder(0x1C), 0x08u);
    EXPECT_EQ(Board().Pl4460Register(0x02, 0x9A), 0x02);  // variant 1
}

TEST_F(HardwareTest, FailedProgrammingKeepsTheStreamCountedAndTheThreadRunning) {
    CDevice* device = Start(0x6522);
    // ASSERT is used because, without the injected bus fault, the rest of the test proves nothing.
    ASSERT_TRUE(m_device->usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 0}));
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_IO_DEVICE_ERROR);
    // Faults are cleared before the power-off, so the power-off itself does not run into the bus
    // fault.
    m_device->usb->ClearFaults();
    // The failed power-on still counts its stream, so the caller must balance it with
    // PowerOffAnalog, which brings the count back to 0.
    EXPECT_EQ(References(device), 1);
    EXPECT_TRUE(IsSupervisionRunning(device));
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 0);
}

TEST_F(HardwareTest, TunerStandardIsStoredOnlyWhilePowered) {
    CDevice* device = Start(0x6522);
    // The property's value before any power-on, so the test can show that an unpowered set leaves
    // it unchanged.
    const ULONG stored = device->AnalogTunerStandardProperty;
    EXPECT_EQ(SetAnalogTunerStandard(device, 0x10), STATUS_SUCCESS);
    EXPECT_EQ(device->AnalogTunerStandardProperty, stored);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(SetAnalogTunerStandard(device, 0x10), STATUS_SUCCESS);
    EXPECT_EQ(device->AnalogTunerStandardProperty, 0x10u);
    // Zero is accepted with STATUS_SUCCESS but does not replace the stored 0x10.
    EXPECT_EQ(SetAnalogTunerStandard(device, 0), STATUS_SUCCESS);
    EXPECT_EQ(device->AnalogTunerStandardProperty, 0x10u);
}

// Holds the sleep state and whether waking from it must redo the full bridge reset. In the cases
// used, that flag also marks the states in which the supervision thread stops.
struct SleepCase {
    DEVICE_POWER_STATE state;
    bool startUpAgain;
};

class SleepWithStreams : public HardwareTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepWithStreams, WakingReprogramsThePoweredPathAndResetsItsPipes) {
    const SleepCase& c = GetParam();
    CDevice* device = Start(0x6522);
    SetVideoFormat(device, 720, 480);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    // Two streams hold power, so the test can show the wake keeps a count of 2.
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);

    m_device->host->SetPower(c.state);
    // D1 leaves the supervision thread running, while D2 and D3 stop it.
    EXPECT_EQ(IsSupervisionRunning(device), c.startUpAgain ? FALSE : TRUE);
    // The bridge forgets its state while it sleeps deeply.
    Board().OnVendorRequest(kv::emu::Setup{0x40, 0x01, 0x33, 0x100, 0}, {});
    ClearTrace();
    m_device->host->SetPower(PowerDeviceD0);

    const std::vector<kv::emu::ControlRecord> trace = Trace();
    const std::vector<RegWrite> bridge = BridgeWrites(trace);
    // The full bridge reset appears only for D2 and D3. D1 wakes without it.
    EXPECT_EQ(ContainsRun(bridge, kBridgeReset), c.startUpAgain);
    EXPECT_TRUE(Capturing(Board()));
    // Every wake, including from D1, resets both IN endpoints, 2 and 3.
    EXPECT_TRUE(PipeReset(trace, 0x82));
    EXPECT_TRUE(PipeReset(trace, 0x83));
    EXPECT_EQ(References(device), 2);
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD0);
    EXPECT_TRUE(IsSupervisionRunning(device));
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    // Capture stops only at the second power-off, the one matching the second power-on.
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    EXPECT_FALSE(Capturing(Board()));
}

INSTANTIATE_TEST_SUITE_P(States, SleepWithStreams,
                         ::testing::Values(SleepCase{PowerDeviceD1, false}, SleepCase{PowerDeviceD2, true},
                                           SleepCase{PowerDeviceD3, true}));

TEST_F(HardwareTest, StreamStartingWhileAsleepIsProgrammedByTheResume) {
    CDevice* device = Start(0x6522);
    m_device->host->SetPower(PowerDeviceD3);
    ClearTrace();
    // The sleep holds the supervision lock: this must not wait for it.
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(References(device), 1);
    // A power-on while asleep sends nothing to the board. It only counts, and the resume does the
    // programming.
    EXPECT_TRUE(Trace().empty());
    m_device->host->SetPower(PowerDeviceD0);
    EXPECT_TRUE(Capturing(Board()));
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
}

TEST_F(HardwareTest, StopAndRemoveWhileAsleepWithStreamsHoldingPower) {
    CDevice* device = Start(0x6522);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    m_device->host->SetPower(PowerDeviceD3);
    // The stop comes while the device is asleep and one stream still holds power.
    m_device->host->Stop();
    EXPECT_FALSE(IsSupervisionRunning(device));
    // A new start takes the device again from the beginning.
    ASSERT_EQ(m_device->host->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(IsSupervisionRunning(m_device->Context()));
    // The count is 0 although the stream from before the stop never powered off.
    EXPECT_EQ(References(m_device->Context()), 0);
    // Removal with the thread running (the fixture checks that nothing leaks).
    m_device->host->Remove();
}

TEST_F(HardwareTest, SelectiveSuspendLetsTheWakeUpProgramThePath) {
    // The USB stack's idle worker needs its turn within the five seconds of the idle request.
    kv::clock::SetSpeed(10.0);
    Plug(0x6522);
    // The property is stored before the start, where the test expects it to take effect.
    Store("CustomUsbSelectiveSuspendEnableProperty", 1);
    ASSERT_EQ(m_device->host->Start(), STATUS_SUCCESS);
    CDevice* device = m_device->Context();
    // Once pending power work is drained, an idle device with no stream sits in D1 with capture
    // off.
    kv::power::Drain();
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD1);
    EXPECT_FALSE(Capturing(Board()));

    // The power-on succeeds while the device is in D1. The wake to D0 is what switches capture on.
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    kv::power::Drain();
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD0);
    EXPECT_TRUE(Capturing(Board()));
    EXPECT_EQ(References(device), 1);

    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
    // After the last stream goes, the device idles back to D1.
    kv::power::Drain();
    EXPECT_FALSE(Capturing(Board()));
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD1);
}

}  // namespace
}  // namespace hardware_test
