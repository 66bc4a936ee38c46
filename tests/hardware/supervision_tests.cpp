// The supervision passes against the emulated board: lock decoding per standard class, copy
// protection, the split-mode switch, the audio start and the PL4460 pass. Passes run on the test
// thread while it holds the supervision lock, so each one is seen whole; one test watches the
// running thread follow the signal on its own.
#include <map>
#include <mutex>

#include "driver/core/SignalState.h"
#include "driver/hardware/PowerControl.h"
#include "driver/hardware/SignalPasses.h"
#include "driver/hardware/VideoControl.h"
#include "platform/ks/KsFormats.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

// The standard value used here for PAL-B. LockDecoding expects it to lock on status 0x49 and not
// on 0x48, the reverse of NTSC-M on bit 0.
constexpr ULONG PAL_B = 0x10;

// Status registers with fixed values, for the decodings the signal never shows by itself.
class ScriptedDecoder final : public kv::emu::DecoderSignalModel {
  public:
    explicit ScriptedDecoder(std::map<std::uint8_t, std::uint8_t> values) : m_values(std::move(values)) {}
    // Returns the scripted value for a listed status register and nullopt for any other.
    std::optional<std::uint8_t> StatusRegister(std::uint8_t reg, const kv::emu::DecoderRegisters&) override {
        std::lock_guard lock(m_lock);
        const auto found = m_values.find(reg);
        return found != m_values.end() ? std::optional<std::uint8_t>(found->second) : std::nullopt;
    }

  private:
    std::mutex m_lock;
    std::map<std::uint8_t, std::uint8_t> m_values;
};

class ScriptedPl4460 final : public kv::emu::Pl4460SignalModel {
  public:
    explicit ScriptedPl4460(std::uint8_t value) : m_value(value) {}
    // Gives the same status value on every read, whatever the chip's state.
    std::optional<std::uint8_t> StatusRegister(const kv::emu::Pl4460&) override { return m_value; }

  private:
    std::uint8_t m_value;
};

ULONG Status(const CDevice* device) {
    return LoadShared(device->AnalogVideoDecoderStatusProperty);
}
ULONG Macrovision(const CDevice* device) {
    return LoadShared(device->AnalogCopyProtMacrovisionProperty);
}
ULONG Cgmsa(const CDevice* device) {
    return LoadShared(device->AnalogCopyProtCgmsaProperty);
}

// One pass with the thread stopped, after `prepare`.
void Pass(
    CDevice* device, const std::function<void()>& prepare = [] {}) {
    // SupervisionHeld holds the supervision lock for the whole function, so the running thread
    // cannot run a pass between prepare and this pass. Plain field writes made in prepare are also
    // made under the lock.
    SupervisionHeld held(device);
    prepare();
    RunSupervisionPass(device);
}

struct LockCase {
    ULONG standard;
    // The value the scripted decoder returns from status register 0x01.
    std::uint8_t status01;
    ULONG expected;
};

class LockDecoding : public HardwareTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockDecoding, Register0x01AgainstTheStandardClass) {
    const LockCase& c = GetParam();
    CDevice* device = Start(0x6522);
    // Registers 0x30, 0x53 and 0x54 hold values that give Macrovision 3 in CopyProtection. Here
    // the path is off, so they must still leave Macrovision at 0.
    Board().SetDecoderSignalModel(std::make_shared<ScriptedDecoder>(
        std::map<std::uint8_t, std::uint8_t>{{0x01, c.status01}, {0x30, 0x1E}, {0x53, 0x00}, {0x54, 0xC0}}));
    Pass(device, [&] {
        device->AnalogVideoDecoderStandardProperty = c.standard;
        // The status is preset to the opposite of the expected value, so only a write by the pass
        // can satisfy the check. For example, when 1 is expected, 0 is stored first.
        StoreShared(device->AnalogVideoDecoderStatusProperty, 1 - c.expected);
    });
    EXPECT_EQ(Status(device), c.expected);
    // The path is off: the protection statuses are left alone.
    EXPECT_EQ(Macrovision(device), 0u);
}

// For NTSC-M, 0x68 locks, while setting bit 7 (0xE8) or bit 0 (0x69) unlocks. For PAL_B, bit 0
// must be set: 0x49 locks and 0x48 does not. Standard 0x800 locks on 0x6A.
INSTANTIATE_TEST_SUITE_P(Values, LockDecoding,
                         ::testing::Values(LockCase{KS_AnalogVideo_NTSC_M, 0x68, 1},
                                           LockCase{KS_AnalogVideo_NTSC_M, 0xE8, 0},
                                           LockCase{KS_AnalogVideo_NTSC_M, 0x69, 0}, LockCase{PAL_B, 0x49, 1},
                                           LockCase{PAL_B, 0x48, 0}, LockCase{0x800, 0x6A, 1},
                                           // A standard of no class is never locked.
                                           LockCase{0x3, 0x68, 0}));

struct ProtectionCase {
    std::uint8_t status01;
    std::uint8_t reg30;
    std::uint8_t reg53;
    std::uint8_t reg54;
    ULONG status;
    ULONG macrovision;
    ULONG cgmsa;
};

class CopyProtection : public HardwareTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(CopyProtection, PublishedWhileLocked) {
    const ProtectionCase& c = GetParam();
    CDevice* device = Start(0x6522);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    Board().SetDecoderSignalModel(std::make_shared<ScriptedDecoder>(std::map<std::uint8_t, std::uint8_t>{
        {0x01, c.status01}, {0x30, c.reg30}, {0x53, c.reg53}, {0x54, c.reg54}}));
    Pass(device, [&] {
        // 7 is a value no case expects, so each expected value must come from the pass.
        StoreShared(device->AnalogCopyProtMacrovisionProperty, ULONG{7});
        StoreShared(device->AnalogCopyProtCgmsaProperty, ULONG{7});
    });
    EXPECT_EQ(Status(device), c.status);
    EXPECT_EQ(Macrovision(device), c.macrovision);
    EXPECT_EQ(Cgmsa(device), c.cgmsa);
}

// Register 0x30 maps as in MacrovisionFromDecoder, with 0x1E giving 3. Register 0x54 at 0xC0 gives
// CGMS-A 1, while 0x40 or 0x00 gives 0. An unlocked 0x01 (0xE8) zeroes everything.
INSTANTIATE_TEST_SUITE_P(Values, CopyProtection,
                         ::testing::Values(ProtectionCase{0x68, 0x1E, 0x00, 0xC0, 1, 3, 1},
                                           ProtectionCase{0x68, 0x06, 0x00, 0x40, 1, 3, 0},
                                           ProtectionCase{0x68, 0x0F, 0x00, 0x00, 1, 2, 0},
                                           ProtectionCase{0x68, 0x17, 0x00, 0x00, 1, 2, 0},
                                           ProtectionCase{0x68, 0x0C, 0x00, 0x00, 1, 1, 0},
                                           ProtectionCase{0x68, 0x04, 0x00, 0x00, 1, 1, 0},
                                           ProtectionCase{0x68, 0x0D, 0x00, 0x00, 1, 0, 0},
                                           // Bit 7 of 0x53: no CGMS-A, whatever 0x54 holds.
                                           ProtectionCase{0x68, 0x00, 0x80, 0xC0, 1, 0, 0},
                                           // Unlocked: no protection either.
                                           ProtectionCase{0xE8, 0x1E, 0x00, 0xC0, 0, 0, 0}));

TEST_F(HardwareTest, EmulatedSignalLocksOnlyWithAMatchingStandardOnTheSelectedInput) {
    CDevice* device = Start(0x6522);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    Pass(device);
    EXPECT_EQ(Status(device), 1u);  // NTSC-M on input 0 by default

    // Taking the signal off input 0 leaves the decoder unlocked.
    Signal().SetInput(0, std::nullopt);
    Pass(device);
    EXPECT_EQ(Status(device), 0u);

    Signal().SetInput(0, kv::emu::TestPattern::Checkerboard);
    Signal().SetStandard({"PAL-B", kv::emu::LineStandard::Lines625});
    Pass(device);
    EXPECT_EQ(Status(device), 0u);  // a PAL signal and the NTSC standard

    {
        // The property decides which lock class the pass checks, so it is changed under the lock.
        // SetVideoStandardAndWindow then programs the hardware for the new standard.
        SupervisionHeld held(device);
        device->AnalogVideoDecoderStandardProperty = PAL_B;
    }
    ASSERT_EQ(SetVideoStandardAndWindow(device, PAL_B), STATUS_SUCCESS);
    Signal().SetMacrovision(3);
    Signal().SetCgms(true);
    Pass(device);
    EXPECT_EQ(Status(device), 1u);
    EXPECT_EQ(Macrovision(device), 3u);
    EXPECT_EQ(Cgmsa(device), 1u);

    // Input 2 shares input 0's multiplexer setting; input 1 is the S-video connector.
    Signal().SetInput(1, std::nullopt);
    device->AnalogCrossbarVideoInputProperty = 1;
    ASSERT_EQ(SelectVideoInput(device), STATUS_SUCCESS);
    Pass(device);
    EXPECT_EQ(Status(device), 0u);
    // Moving to the empty input 1 unlocks the decoder and brings Macrovision down from 3 to 0.
    EXPECT_EQ(Macrovision(device), 0u);
}

TEST_F(HardwareTest, RunningThreadFollowsTheCable) {
    CDevice* device = Start(0x6522);
    // Eventually polls until the running thread has published the value.
    EXPECT_TRUE(Eventually([&] { return Status(device) == 1; }));
    Signal().SetInput(0, std::nullopt);
    EXPECT_TRUE(Eventually([&] { return Status(device) == 0; }));
    Signal().SetInput(0, kv::emu::TestPattern::Gray);
    EXPECT_TRUE(Eventually([&] { return Status(device) == 1; }));
}

TEST_F(HardwareTest, UnpoweredPassesPollOnlyOnTheListedModels) {
    for (USHORT productId : {USHORT{0x6522}, USHORT{0x652F}}) {
        CDevice* device = Start(productId);
        Pass(device, [&] {
            // The trace is cleared inside prepare, so it holds only the pass's own traffic.
            ClearTrace();
            StoreShared(device->AnalogVideoDecoderStatusProperty, ULONG{5});
        });
        const std::vector<RegWrite> polls = BridgeWrites(Trace());
        EXPECT_TRUE(polls.empty());
        // 0x6522 polls without writing and replaces the preset 5 with 1. 0x652F sends nothing, so
        // the 5 stays.
        EXPECT_EQ(Status(device), productId == 0x6522 ? 1u : 5u) << std::hex << productId;
        EXPECT_EQ(Trace().empty(), productId == 0x652F) << std::hex << productId;
        // The first device is dropped before the loop starts the next model.
        m_device.reset();
    }
}

TEST_F(HardwareTest, SplitModeSwitchesInputsAfterThreeFrames) {
    CDevice* device = Start(0x6522);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    Pass(device, [&] {
        // Split mode 2, with each channel-1 picture setting one step above channel 0's setting.
        device->CustomAnalogVideoSplitProperty = 2;
        for (ULONG channel : {0u, 1u}) {
            device->AnalogVideoProcAmpBrightnessProperty[channel] = 100 + channel;
            device->AnalogVideoProcAmpContrastProperty[channel] = 110 + channel;
            device->AnalogVideoProcAmpSharpnessProperty[channel] = 0x30 + channel * 0x10;
            device->AnalogVideoProcAmpSaturationProperty[channel] = 120 + channel;
            device->AnalogVideoProcAmpHueProperty[channel] = 130 + channel;
        }
        StoreShared(device->CustomAnalogVideoLockCountProperty, ULONG{1});
        StoreShared(device->CustomAnalogVideoDropCountProperty, ULONG{2});
        ClearTrace();
    });
    // Two frames: only the 1 ms wait.
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoInputProperty), 0u);

    Pass(device, [&] {
        // The extra frame reaches the three the switch needs. The status is preset to 0, so the
        // pass must publish it.
        CountSplitFrame(device);
        StoreShared(device->AnalogVideoDecoderStatusProperty, ULONG{0});
        ClearTrace();
    });
    // 0x44 selects input 1, and the picture registers then take channel 1's values.
    EXPECT_EQ(Decoder(0x02), 0x44u);
    EXPECT_EQ(CurrentSplitInput(device), 1u);
    EXPECT_EQ(SplitFramesSinceSwitch(device), 0u);
    // Bit 0 stands for input 0. After the switch back, 0x3 sets the bits for both inputs.
    EXPECT_EQ(Status(device), 0x1u);  // input 0 carries a signal
    // Brightness and hue are written as offsets from 128 in one byte: 101 becomes 101-128+256 =
    // 229, and 131 becomes 3. Saturation 121 goes to both 0x13 and 0x14.
    const std::vector<RegWrite> picture = {
        {0x10, 101 - 128 + 256}, {0x11, 111}, {0x12, 0x54}, {0x13, 121}, {0x14, 121}, {0x15, 131 - 128}};
    for (const RegWrite& write : picture) {
        EXPECT_EQ(Decoder(static_cast<std::uint8_t>(write.reg)), write.value) << write;
    }
    // The input select (a single-register write), then one transfer: the sub-address and six
    // bytes, one stop.
    std::vector<unsigned> queued;
    unsigned stops = 0;
    for (const auto& record : Trace()) {
        if (IsRegisterWrite(record) && record.setup.index == 0x205) {
            queued.push_back(record.setup.value);
        }
        if (IsRegisterWrite(record) && record.setup.index == 0x200 && record.setup.value == 0x01) {
            ++stops;
        }
    }
    // Eight queued bytes: the input select 0x44, then sub-address 0x10 and six picture bytes, all
    // closed by a single stop.
    EXPECT_EQ(queued, (std::vector<unsigned>{0x44, 0x10, 101 - 128 + 256, 111, 0x54, 121, 121, 131 - 128}));
    EXPECT_EQ(stops, 1u);

    // Back to input 0 after three more frames; input 1 (S-video connector, selected by 0x44) has
    // its pattern too.
    Pass(device, [&] { StoreShared(device->CustomAnalogVideoDropCountProperty, ULONG{3}); });
    EXPECT_EQ(Decoder(0x02), 0x40u);
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoInputProperty), 0u);
    EXPECT_EQ(Status(device), 0x3u);
    EXPECT_EQ(Decoder(0x10), 100u - 128 + 256);

    // The split passes never reach the audio start.
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 1u);
    // The split passes leave the lock count at 1 and bit 5 of bridge register 0x000 set.
    EXPECT_EQ(Board().PeekRegister(0x000) & 0x20, 0x20);
}

TEST_F(HardwareTest, AudioStartIsFinishedOnceAfterAudioArrived) {
    CDevice* device = Start(0x6522);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 0u);
    EXPECT_EQ(Board().PeekRegister(0x000) & 0x20, 0x20);
    Pass(device);
    EXPECT_EQ(Board().PeekRegister(0x000) & 0x20, 0x20);  // no audio yet

    // NoteAudioData raises the lock count from 0 to 1. The next pass then clears bit 5 and moves
    // the count to 2.
    NoteAudioData(device);
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 1u);
    Pass(device);
    EXPECT_EQ(Board().PeekRegister(0x000) & 0x20, 0x00);
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 2u);

    // Further audio data changes nothing until the next power-on.
    NoteAudioData(device);
    Pass(device, [&] { ClearTrace(); });
    // At count 2 the audio start is done, so further audio data brings no bridge write.
    EXPECT_TRUE(BridgeWrites(Trace()).empty());
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 2u);
}

TEST_F(HardwareTest, Pl4460PassReadsPage2Register0x3A) {
    CDevice* device = Start(0x6523);
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    Signal().SetMacrovision(2);
    Pass(device);
    EXPECT_EQ(Status(device), 1u);
    EXPECT_EQ(Macrovision(device), 2u);
    // The pass leaves PL4460 page 2 selected.
    EXPECT_EQ(Board().Pl4460Page(), 0x02);

    Signal().SetInput(0, std::nullopt);
    Pass(device);
    EXPECT_EQ(Status(device), 0u);
    EXPECT_EQ(Macrovision(device), 0u);

    // Input 1 through the bridge's multiplexer.
    device->AnalogCrossbarVideoInputProperty = 1;
    ASSERT_EQ(SelectVideoInput(device), STATUS_SUCCESS);
    Pass(device);
    EXPECT_EQ(Status(device), 1u);

    // Unlocked, the protection bits mean nothing.
    Board().SetPl4460SignalModel(std::make_shared<ScriptedPl4460>(0x31));
    Pass(device);
    EXPECT_EQ(Status(device), 0u);
    EXPECT_EQ(Macrovision(device), 0u);
    Board().SetPl4460SignalModel(std::make_shared<ScriptedPl4460>(0x30));
    Pass(device);
    EXPECT_EQ(Status(device), 1u);
    EXPECT_EQ(Macrovision(device), 3u);

    // The audio start on this model too.
    Pass(device, [&] { StoreShared(device->CustomAnalogVideoLockCountProperty, ULONG{1}); });
    EXPECT_EQ(LoadShared(device->CustomAnalogVideoLockCountProperty), 2u);
}

TEST(MacrovisionDecoding, LowNibble) {
    // Only the low nibble counts: 0x0E and 0x1E both give 3, and 0xF5 gives 0 like 0x05 would. A
    // nibble of 6 or E gives 3, 7 or F gives 2, and 4 or C gives 1.
    const std::map<UCHAR, ULONG> cases = {{0x0E, 3}, {0x06, 3}, {0x1E, 3}, {0x0F, 2}, {0x07, 2},
                                          {0x0C, 1}, {0x04, 1}, {0x00, 0}, {0x0D, 0}, {0xF5, 0}};
    for (const auto& [value, type] : cases) {
        EXPECT_EQ(MacrovisionFromDecoder(value), type) << int{value};
    }
}

}  // namespace
}  // namespace hardware_test
