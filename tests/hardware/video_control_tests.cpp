// Standard, capture window, picture controls and input selection on the emulated board: decoder
// registers, the bridge's window registers and the PL4460's pages as the operations leave them.
#include "driver/hardware/PowerControl.h"
#include "driver/hardware/VideoControl.h"
#include "driver/hardware/VideoStandards.h"
#include "platform/ks/KsFormats.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

// Drives the video-control operations against an emulated board and checks the registers they
// leave behind. It reads decoder registers through Decoder, the bridge's capture window through
// Board().Capture() and PeekRegister, and the PL4460's pages through Pl4460Register. Most tests
// first power the analog path with PowerUp and then compare against a parameter table row. Other
// tests call SetVideoStandardAndWindow, ApplyPictureControls or SelectVideoInput directly, often
// on an unpowered device. Those tests use ClearTrace and ChipWrites(Trace(), 0x88) to see exactly
// which writes to 0x88 a single call makes.
constexpr ULONG PAL_B = 0x10;
constexpr ULONG SECAM_L = 0x40000;

// The analog path powered with a video format, the settings as given.
CDevice* PowerUp(CDevice* device, ULONG standard, ULONG width, ULONG height, bool vbi = false) {
    {
        // The hold covers only the standard property write. Its scope closes before
        // SetVideoFormat, SetVbiStreamOpen and PowerOnAnalog run, so the power-up happens with the
        // hold already released.
        SupervisionHeld held(device);
        device->AnalogVideoDecoderStandardProperty = standard;
    }
    SetVideoFormat(device, width, height);
    SetVbiStreamOpen(device, vbi ? TRUE : FALSE);
    // Checked with EXPECT rather than ASSERT, so a failed power-up is reported but the caller
    // still gets the device and goes on comparing registers.
    EXPECT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    // The device is returned so a test can write PowerUp(Start(...), ...) in one expression.
    return device;
}

// One row of the standard-and-window table. The first five fields are inputs: standard, output
// size, VBI stream open and the flexible-resolution flag. The rest are the decoder values and
// bridge window expected after PowerUp.
struct WindowCase {
    ULONG standard;
    ULONG width;
    ULONG height;
    bool vbi;
    bool flexible;
    unsigned standardCode;  // decoder 0x1C
    unsigned modeBits;      // decoder 0x0C & 0x18
    unsigned timing0A;      // decoder 0x0A (the board's decoder has the 0x59 revision)
    unsigned scaling;       // decoder 0x0E
    unsigned filter;        // decoder 0x0F
    kv::emu::CaptureRegisters window;
};

// Builds an expected window that is always enabled. In every row below the horizontal span is
// twice the output width; for example 704 wide gives 19 to 1427, which is 1408 apart.
kv::emu::CaptureRegisters Window(bool vbi, std::uint16_t h0, std::uint16_t h1, std::uint16_t v0,
                                 std::uint16_t v1) {
    kv::emu::CaptureRegisters window;
    window.enabled = true;
    window.vbiLines = vbi;
    window.horizontalStart = h0;
    window.horizontalEnd = h1;
    window.verticalStart = v0;
    window.verticalEnd = v1;
    return window;
}

class StandardAndWindow : public HardwareTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(StandardAndWindow, DecoderAndBridgeRegisters) {
    const WindowCase& c = GetParam();
    CDevice* device = Start(0x6522);
    // Set directly, before PowerUp, so the power-up sees the flag when it picks the window.
    device->CustomAnalogVideoFlexibleResolutionPatchProperty = c.flexible ? 1 : 0;
    PowerUp(device, c.standard, c.width, c.height, c.vbi);

    EXPECT_EQ(Decoder(0x1C), c.standardCode);
    EXPECT_EQ(Decoder(0x0C) & 0x18, c.modeBits);
    EXPECT_EQ(Decoder(0x0A), c.timing0A);
    EXPECT_EQ(Decoder(0x0E), c.scaling);
    EXPECT_EQ(Decoder(0x0F), c.filter);
    // Bit 4 of 0x07 is set, and bit 4 of 0x55 clear, exactly for standards that StandardClassOf
    // puts in the 50 Hz class; the other standards get the reverse.
    const bool hz50 = StandardClassOf(c.standard) == STANDARD_CLASS::Hz50;
    EXPECT_EQ(Decoder(0x07) & 0x10, hz50 ? 0x10u : 0x00u);
    EXPECT_EQ(Decoder(0x55) & 0x10, hz50 ? 0x00u : 0x10u);
    const kv::emu::CaptureRegisters window = Board().Capture();
    EXPECT_EQ(window.enabled, c.window.enabled);
    EXPECT_EQ(window.vbiLines, c.window.vbiLines);
    EXPECT_EQ(window.horizontalStart, c.window.horizontalStart);
    EXPECT_EQ(window.horizontalEnd, c.window.horizontalEnd);
    EXPECT_EQ(window.verticalStart, c.window.verticalStart);
    EXPECT_EQ(window.verticalEnd, c.window.verticalEnd);
    // Every row must leave bridge register 0x115 at 0x05, whatever the standard or size.
    EXPECT_EQ(Board().PeekRegister(0x115), 0x05);
}

// The NTSC and PAL-60 rows get the vertical window 3 to 243, or 9 to 261 with VBI. The PAL B, PAL
// N and SECAM L rows get 1 to 289, or 6 to 312 with VBI. Decoder 0x0E is 0x11 at widths 640 to
// 720, 0x12 at 352 and 256, and 0x14 at 160 to 180; 0x0F is 0x80 only for PAL B at 256 wide.
INSTANTIATE_TEST_SUITE_P(
    Formats, StandardAndWindow,
    ::testing::Values(WindowCase{KS_AnalogVideo_NTSC_M, 704, 480, false, false, 0x08, 0x18, 0x0B, 0x11, 0x00,
                                 Window(false, 19, 1427, 3, 243)},
                      WindowCase{KS_AnalogVideo_NTSC_M, 720, 480, true, false, 0x08, 0x18, 0x0B, 0x11, 0x00,
                                 Window(true, 3, 1443, 9, 261)},
                      // VBI lines only come with the full width.
                      WindowCase{KS_AnalogVideo_NTSC_M, 352, 240, true, false, 0x08, 0x18, 0x0B, 0x12, 0x00,
                                 Window(false, 731, 1435, 3, 243)},
                      WindowCase{KS_AnalogVideo_NTSC_M_J, 160, 240, false, false, 0x08, 0x08, 0x0B, 0x14,
                                 0x00, Window(false, 1103, 1423, 3, 243)},
                      WindowCase{KS_AnalogVideo_PAL_60, 640, 480, false, false, 0x0F, 0x08, 0x01, 0x11, 0x00,
                                 Window(false, 83, 1363, 3, 243)},
                      WindowCase{PAL_B, 256, 576, false, false, 0x09, 0x08, 0x06, 0x12, 0x80,
                                 Window(false, 899, 1411, 1, 289)},
                      WindowCase{PAL_B, 720, 576, true, false, 0x09, 0x08, 0x06, 0x11, 0x00,
                                 Window(true, 3, 1443, 6, 312)},
                      WindowCase{KS_AnalogVideo_PAL_N, 180, 288, false, false, 0x0D, 0x18, 0x06, 0x14, 0x00,
                                 Window(false, 1083, 1443, 1, 289)},
                      WindowCase{SECAM_L, 176, 288, false, false, 0x0A, 0x08, 0x06, 0x14, 0x00,
                                 Window(false, 1087, 1439, 1, 289)},
                      // Flexible resolution: the full-width window whatever the output size.
                      WindowCase{KS_AnalogVideo_NTSC_M, 320, 240, false, true, 0x08, 0x18, 0x0B, 0x11, 0x00,
                                 Window(false, 3, 1443, 3, 243)}));

// No row of the table uses a width of 480. Setting the standard again must therefore keep the
// horizontal bounds and vertical end left by the 720 x 480 power-up; the vertical start is not
// compared.
TEST_F(HardwareTest, WidthWithoutAWindowLeavesTheWindowAsItWas) {
    CDevice* device = PowerUp(Start(0x6522), KS_AnalogVideo_NTSC_M, 720, 480);
    const kv::emu::CaptureRegisters before = Board().Capture();
    SetVideoFormat(device, 480, 480);
    EXPECT_EQ(SetVideoStandardAndWindow(device, KS_AnalogVideo_NTSC_M), STATUS_SUCCESS);
    const kv::emu::CaptureRegisters after = Board().Capture();
    EXPECT_EQ(after.horizontalStart, before.horizontalStart);
    EXPECT_EQ(after.horizontalEnd, before.horizontalEnd);
    EXPECT_EQ(after.verticalEnd, before.verticalEnd);
}

TEST_F(HardwareTest, StandardOfSeveralBitsOrNoneWritesNoStandardAndNoTiming) {
    CDevice* device = PowerUp(Start(0x6522), KS_AnalogVideo_NTSC_M, 720, 480);
    // 0 and 0x11 are the none and several-bits cases of the test's name. Each value in the list
    // must still return success while leaving 0x1C, 0x0C, 0x07 and 0x0A unwritten.
    for (ULONG standard : {ULONG{0}, ULONG{0x11}, ULONG{0x00200000}}) {
        // Cleared on each pass, so the writes examined belong only to the current standard.
        ClearTrace();
        EXPECT_EQ(SetVideoStandardAndWindow(device, standard), STATUS_SUCCESS) << standard;
        for (const RegWrite& write : ChipWrites(Trace(), 0x88)) {
            EXPECT_TRUE(write.reg != 0x1C && write.reg != 0x0C && write.reg != 0x07 && write.reg != 0x0A)
                << standard << " " << write;
        }
    }
}

TEST_F(HardwareTest, StandardWhileUnpoweredWritesOnlyTheStandardRegisters) {
    CDevice* device = Start(0x6522);
    ClearTrace();
    EXPECT_EQ(SetVideoStandardAndWindow(device, PAL_B), STATUS_SUCCESS);
    // Exactly two writes, in this order: the same standard code and mode bits PAL B gets when
    // powered (0x09 and 0x08 in the table). Neither the timing register 0x0A nor anything else is
    // written.
    EXPECT_EQ(ChipWrites(Trace(), 0x88), (std::vector<RegWrite>{{0x1C, 0x09}, {0x0C, 0x08}}));
    // Bit 0 of bridge register 0x2FF must also be clear after the call.
    EXPECT_EQ(Board().PeekRegister(0x2FF) & 0x01, 0x00);
}

TEST_F(HardwareTest, FailedStandardWriteReportsAnErrorAndRestartsSupervision) {
    CDevice* device = PowerUp(Start(0x6522), KS_AnalogVideo_NTSC_M, 720, 480);
    // The I2C fault is injected once, before all three calls, and the test expects each of them to
    // fail with STATUS_IO_DEVICE_ERROR until ClearFaults removes it.
    ASSERT_TRUE(m_device->usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 0}));
    EXPECT_EQ(SetVideoStandardAndWindow(device, PAL_B), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(ApplyPictureControls(device), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(SelectVideoInput(device), STATUS_IO_DEVICE_ERROR);
    m_device->usb->ClearFaults();
    // After those failures supervision must be running again rather than left stopped by any of
    // the operations.
    EXPECT_TRUE(IsSupervisionRunning(device));
}

// Proc-amp inputs for one sub-channel and the decoder values expected from them. In the rows
// below, brightness and hue become the value minus 128 as a signed byte (0 gives 0x80, 255 gives
// 0x7F). Contrast and saturation pass through unchanged, saturation going to both 0x13 and 0x14.
// Sharpness lands as 0x50 plus its top four bits (0xA0 gives 0x5A).
struct PictureCase {
    ULONG brightness;
    ULONG contrast;
    ULONG saturation;
    ULONG hue;
    ULONG sharpness;
    std::vector<RegWrite> registers;  // decoder 0x10-0x15
};

class DecoderPicture : public HardwareTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(DecoderPicture, ActiveChannelGoesToRegisters0x10To0x15) {
    const PictureCase& c = GetParam();
    CDevice* device = PowerUp(Start(0x6522), KS_AnalogVideo_NTSC_M, 720, 480);
    {
        SupervisionHeld held(device);
        // Only slot 3 is filled in and made active. Matching register values therefore show that
        // ApplyPictureControls reads the active sub-channel's slot.
        device->CustomAnalogActiveSubChannelNumberProperty = 3;
        device->AnalogVideoProcAmpBrightnessProperty[3] = c.brightness;
        device->AnalogVideoProcAmpContrastProperty[3] = c.contrast;
        device->AnalogVideoProcAmpSaturationProperty[3] = c.saturation;
        device->AnalogVideoProcAmpHueProperty[3] = c.hue;
        device->AnalogVideoProcAmpSharpnessProperty[3] = c.sharpness;
    }
    EXPECT_EQ(ApplyPictureControls(device), STATUS_SUCCESS);
    for (const RegWrite& write : c.registers) {
        EXPECT_EQ(Decoder(static_cast<std::uint8_t>(write.reg)), write.value) << write;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecoderPicture,
    ::testing::Values(
        PictureCase{128,
                    100,
                    130,
                    128,
                    0xA0,
                    {{0x10, 0x00}, {0x11, 100}, {0x12, 0x5A}, {0x13, 130}, {0x14, 130}, {0x15, 0x00}}},
        PictureCase{
            0, 0, 0, 0, 0, {{0x10, 0x80}, {0x11, 0}, {0x12, 0x50}, {0x13, 0}, {0x14, 0}, {0x15, 0x80}}},
        PictureCase{255,
                    255,
                    255,
                    255,
                    255,
                    {{0x10, 0x7F}, {0x11, 255}, {0x12, 0x5F}, {0x13, 255}, {0x14, 255}, {0x15, 0x7F}}}));

// Unpowered, the call still returns success but makes not a single traced write to 0x88.
TEST_F(HardwareTest, PictureControlsWaitForThePoweredPath) {
    CDevice* device = Start(0x6522);
    ClearTrace();
    EXPECT_EQ(ApplyPictureControls(device), STATUS_SUCCESS);
    EXPECT_TRUE(ChipWrites(Trace(), 0x88).empty());
}

// Proc-amp inputs for slot 0 with the standard, and the page-2 registers expected. Saturation
// times 12 lands low byte first in 0xA8 and 0xA9; for example 100 gives 1200 = 0x04B0, so 0xA8 =
// 0xB0 and 0xA9 = 0x04. A second gain lands the same way in 0xAA and 0xAB.
struct Pl4460PictureCase {
    ULONG standard;
    ULONG brightness;
    ULONG contrast;
    ULONG hue;
    ULONG saturation;
    std::vector<RegWrite> registers;  // page 2
};

class Pl4460Picture : public HardwareTest, public ::testing::WithParamInterface<Pl4460PictureCase> {};

TEST_P(Pl4460Picture, Page2Registers) {
    const Pl4460PictureCase& c = GetParam();
    // The values are stored before PowerUp and no ApplyPictureControls call follows, so the
    // power-up itself must write page 2.
    CDevice* device = Start(0x6523);
    {
        SupervisionHeld held(device);
        device->AnalogVideoProcAmpBrightnessProperty[0] = c.brightness;
        device->AnalogVideoProcAmpContrastProperty[0] = c.contrast;
        device->AnalogVideoProcAmpHueProperty[0] = c.hue;
        device->AnalogVideoProcAmpSaturationProperty[0] = c.saturation;
    }
    PowerUp(device, c.standard, 720, 480);
    for (const RegWrite& write : c.registers) {
        EXPECT_EQ(Board().Pl4460Register(0x02, static_cast<std::uint8_t>(write.reg)), write.value) << write;
    }
    // 0xAF on page 2 reads 0x14 in every row.
    EXPECT_EQ(Board().Pl4460Register(0x02, 0xAF), 0x14);
}

// In the 50 Hz rows the added 34 turns saturation 100 into 134, and 134 x 12 = 1608 = 0x0648.
// Saturation 221 becomes 255, which caps at 2903 just like the first row.
INSTANTIATE_TEST_SUITE_P(
    Values, Pl4460Picture,
    ::testing::Values(
        // Saturation 255: 12 x 255 is capped at 2903 (0x0B57), the second gain at 4095.
        Pl4460PictureCase{KS_AnalogVideo_NTSC_M,
                          128,
                          100,
                          128,
                          255,
                          {{0xAC, 63},
                           {0xAD, 0x40},
                           {0xAE, 6},
                           {0xBD, 0x00},
                           {0xA8, 0x57},
                           {0xA9, 0x0B},
                           {0xAA, 0xFF},
                           {0xAB, 0x0F}}},
        Pl4460PictureCase{KS_AnalogVideo_NTSC_M,
                          0,
                          0,
                          0,
                          100,
                          {{0xAC, 127},
                           {0xAD, 0},
                           {0xAE, 0},
                           {0xBD, 0x80},
                           {0xA8, 0xB0},
                           {0xA9, 0x04},
                           {0xAA, 0x9C},
                           {0xAB, 0x06}}},
        // 50 Hz: brightness below 9 and contrast below 48 count as 0; saturation gains 34.
        Pl4460PictureCase{PAL_B,
                          8,
                          47,
                          200,
                          100,
                          {{0xAC, 127},
                           {0xAD, 0},
                           {0xAE, 0},
                           {0xBD, 72},
                           {0xA8, 0x48},
                           {0xA9, 0x06},
                           {0xAA, 0xDC},
                           {0xAB, 0x08}}},
        Pl4460PictureCase{
            PAL_B,
            200,
            255,
            128,
            221,
            {{0xAC, 31}, {0xAD, 0x00}, {0xAE, 13}, {0xA8, 0x57}, {0xA9, 0x0B}, {0xAA, 0xFF}, {0xAB, 0x0F}}}));

// Runs on the 0x6523 board. The first power-up, at 720 x 240 with VBI, uses the default filter
// choices. The second pass changes all three choices and the format, then reapplies only the
// standard and window, and the PL4460 pages and bridge window must follow.
TEST_F(HardwareTest, Pl4460ModesAndWindowFollowTheFilterChoicesAndFormat) {
    CDevice* device = Start(0x6523);
    PowerUp(device, KS_AnalogVideo_NTSC_M, 720, 240, true);
    EXPECT_EQ(Board().Pl4460Register(0x02, 0x9A), 0x06);  // variant 0
    // The default choices: demise 1 (mode 0), denoise 0 (mode 3).
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x00), 0xFF);
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x1A), 0xFF);
    // Page 0x1E register 0x15 reads 0x8C here and 0x0C after the change, so only bit 7 differs
    // between the two choices.
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x15), 0x8C);
    EXPECT_EQ(Board().Pl4460Register(0x06, 0xCA), 0x00);
    EXPECT_EQ(Board().Pl4460Register(0x14, 0x06), 0x82);  // fields of 240 lines: mode 2
    const kv::emu::CaptureRegisters window = Board().Capture();
    EXPECT_EQ(window.horizontalStart, 0);
    EXPECT_EQ(window.horizontalEnd, 1440);
    EXPECT_EQ(window.verticalStart, 9);
    EXPECT_EQ(window.verticalEnd, 261);

    {
        // The three choices are changed under a hold, and the hold is released before
        // SetVideoStandardAndWindow reads them.
        SupervisionHeld held(device);
        // The change flag does not count as a choice.
        device->CustomAnalogVideoDemiseTypeProperty[0] = 0x08000000;
        device->CustomAnalogVideoDenoiseTypeProperty[0] = 1;
        device->CustomAnalogVideoDeinterlaceTypeProperty[0] = 0;
    }
    // Going to 640 x 480 without VBI moves the window from a horizontal start of 0 and vertical 9
    // to 261 to a start of 80 and vertical 1 to 241.
    SetVideoFormat(device, 640, 480);
    SetVbiStreamOpen(device, FALSE);
    EXPECT_EQ(SetVideoStandardAndWindow(device, KS_AnalogVideo_NTSC_M), STATUS_SUCCESS);
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x00), 0x00);
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x1A), 0x00);
    EXPECT_EQ(Board().Pl4460Register(0x1E, 0x15), 0x0C);
    EXPECT_EQ(Board().Pl4460Register(0x06, 0xCA), 0x3F);
    EXPECT_EQ(Board().Pl4460Register(0x14, 0x06), 0x8F);  // 3 - choice 0
    EXPECT_EQ(Board().Pl4460Register(0x14, 0x07), 0x80);
    EXPECT_EQ(Board().Capture().horizontalStart, 80);
    EXPECT_EQ(Board().Capture().verticalStart, 1);
    EXPECT_EQ(Board().Capture().verticalEnd, 241);
}

// One input-selection row: which emulated board to start, the crossbar input to select, and what
// must read back afterwards.
struct InputCase {
    USHORT productId;
    ULONG input;
    std::vector<RegWrite> decoder;  // 0x02 and 0x06 afterwards (none: untouched)
    int bridgeBit1;                 // 6523: bit 1 of 0x000 afterwards, -1: not tested
};

class InputSelection : public HardwareTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputSelection, MultiplexerRegisters) {
    const InputCase& c = GetParam();
    CDevice* device = Start(c.productId);
    device->AnalogCrossbarVideoInputProperty = c.input;
    ClearTrace();
    EXPECT_EQ(SelectVideoInput(device), STATUS_SUCCESS);
    // A row that expects nothing from the decoder or the bridge demands that no write at all was
    // traced, neither to the bridge nor to 0x88.
    if (c.decoder.empty() && c.bridgeBit1 < 0) {
        EXPECT_TRUE(BridgeWrites(Trace()).empty());
        EXPECT_TRUE(ChipWrites(Trace(), 0x88).empty());
    }
    for (const RegWrite& write : c.decoder) {
        EXPECT_EQ(Decoder(static_cast<std::uint8_t>(write.reg)), write.value) << write;
    }
    // A value of -1 skips this check. The 0x6523 rows read bit 1 of bridge register 0x000 instead
    // of any decoder register.
    if (c.bridgeBit1 >= 0) {
        EXPECT_EQ((Board().PeekRegister(0x000) >> 1) & 1, c.bridgeBit1);
    }
}

// On 0x6522, input 1 gives 0x54/0x40 while inputs 0 and 2 give 0x40/0x42. 0x6525 gives 0x40/0x42
// for input 1, and input 3 on 0x6522 writes nothing anywhere.
INSTANTIATE_TEST_SUITE_P(Inputs, InputSelection,
                         ::testing::Values(InputCase{0x6522, 1, {{0x02, 0x54}, {0x06, 0x40}}, -1},
                                           InputCase{0x6522, 2, {{0x02, 0x40}, {0x06, 0x42}}, -1},
                                           InputCase{0x6522, 0, {{0x02, 0x40}, {0x06, 0x42}}, -1},
                                           InputCase{0x6525, 1, {{0x02, 0x40}, {0x06, 0x42}}, -1},
                                           InputCase{0x6522, 3, {}, -1}, InputCase{0x6523, 1, {}, 1},
                                           InputCase{0x6523, 2, {}, 0}));

}  // namespace
}  // namespace hardware_test
