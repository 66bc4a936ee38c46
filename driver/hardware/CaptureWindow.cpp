/*
 * Programs the capture window for the current video format. ProgramCaptureWindow reads the
 * published width and the VBI pin state, picks a row of kWindowRows by width, then sets the
 * decoder's scaling on the decoder path or shifts the horizontal window on the PL4460 path. It
 * writes the bridge's start and end values as 16-bit words, low byte first. The vertical lines
 * depend on the standard's class, the path and whether VBI lines are captured.
 */
#include "driver/hardware/CaptureWindow.h"

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"

namespace {

constexpr WINDOW_ROW kWindowRows[] = {
    {720, 0x11, 3, 1443},    {704, 0x11, 19, 1427},   {640, 0x11, 83, 1363},  {360, 0x12, 723, 1443},
    {352, 0x12, 731, 1435},  {320, 0x12, 763, 1403},  {256, 0x12, 899, 1411}, {180, 0x14, 1083, 1443},
    {176, 0x14, 1087, 1439}, {160, 0x14, 1103, 1423},
};

constexpr ULONG FULL_WIDTH = 720;
// At 256 pixels the decoder also sets bit 7 of its register 0x0F.
constexpr ULONG WIDTH_256 = 256;
// The PL4460 takes its window three bytes earlier than the decoder.
constexpr USHORT PL4460_SHIFT = 3;

struct LINES {
    USHORT First;
    USHORT Last;
};

LINES VerticalLines(STANDARD_CLASS standardClass, WINDOW_PATH path, bool vbiLines) {
    if (standardClass == STANDARD_CLASS::Hz60) {
        if (vbiLines) {
            return {9, 261};
        }
        return path == WINDOW_PATH::Decoder ? LINES{3, 243} : LINES{1, 241};
    }
    return vbiLines ? LINES{6, 312} : LINES{1, 289};
}

// The low byte goes to lowRegister and the high byte to the next register; neither write is
// checked. For example, 1443 (0x05A3) is written as 0xA3, then 0x05.
void WriteWord(CDevice* pDevice, USHORT lowRegister, USHORT value) {
    WriteRegister(pDevice, lowRegister, static_cast<UCHAR>(value & 0xFF));
    WriteRegister(pDevice, static_cast<USHORT>(lowRegister + 1), static_cast<UCHAR>(value >> 8));
}

}  // namespace

const WINDOW_ROW* WindowRowFor(ULONG width) {
    for (const WINDOW_ROW& row : kWindowRows) {
        if (row.Width == width) {
            return &row;
        }
    }
    return nullptr;
}

void ProgramCaptureWindow(CDevice* pDevice, STANDARD_CLASS standardClass, WINDOW_PATH path) {
    // Pins of other filters open and close meanwhile and publish their format.
    const ULONG width = LoadShared(pDevice->m_nVideoFormatWidth);
    if (width == 0 || standardClass == STANDARD_CLASS::None) {
        return;
    }
    // VBI lines come with the full-width picture only.
    const bool vbiLines = LoadShared(pDevice->m_bVbiStreamOpen) && width == FULL_WIDTH;
    // This is written before the row lookup, so a width without a row still updates the VBI
    // capture flag.
    WriteRegister(pDevice, BRIDGE_VBI_CAPTURE, vbiLines ? 0x01 : 0x00);
    const bool flexible =
        (pDevice->CustomAnalogVideoFlexibleResolutionPatchProperty & SETTING_VALUE_MASK) != 0;
    // With the flexible-resolution setting on, the 720 row is used whatever the width, so
    // DECODER_SCALING_0F stays 0 even at a width of 256.
    const WINDOW_ROW* row = WindowRowFor(flexible ? FULL_WIDTH : width);
    if (row == nullptr) {
        return;
    }
    USHORT horizontalStart = row->HorizontalStart;
    USHORT horizontalEnd = row->HorizontalEnd;
    if (path == WINDOW_PATH::Decoder) {
        WriteDecoderRegister(pDevice, DECODER_SCALING_0D, 0x00);
        WriteDecoderRegister(pDevice, DECODER_SCALING, row->Scaling);
        WriteDecoderRegister(pDevice, DECODER_SCALING_0F, row->Width == WIDTH_256 ? 0x80 : 0x00);
    } else {
        // On this path the 720 row's window becomes 0..1440.
        horizontalStart = static_cast<USHORT>(horizontalStart - PL4460_SHIFT);
        horizontalEnd = static_cast<USHORT>(horizontalEnd - PL4460_SHIFT);
    }
    const LINES lines = VerticalLines(standardClass, path, vbiLines);
    WriteWord(pDevice, BRIDGE_WINDOW_HORIZONTAL_START, horizontalStart);
    WriteWord(pDevice, BRIDGE_WINDOW_VERTICAL_START, lines.First);
    WriteWord(pDevice, BRIDGE_WINDOW_HORIZONTAL_END, horizontalEnd);
    WriteWord(pDevice, BRIDGE_WINDOW_VERTICAL_END, lines.Last);
}
