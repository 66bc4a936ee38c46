/*
 * Programs the PL4460's mode and picture registers from small index tables and scaled picture
 * values. Every register write goes through WritePl4460, which picks the PL4460's own path or the
 * decoder path from the model table. Page selection is itself a register write on that same path,
 * so the chosen page stays in force for the writes that follow until the next select. Each setter
 * therefore selects its page before its writes.
 */
#include "driver/hardware/Pl4460.h"

#include <algorithm>

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"

namespace {

// Saturates rather than truncates: 300 becomes 255, so no value wraps into a small byte.
UCHAR Clamp255(ULONG value) {
    return static_cast<UCHAR>(std::min<ULONG>(value, 0xFF));
}

bool In50HzClass(const CDevice* pDevice) {
    return StandardClassOf(CurrentVideoStandard(pDevice)) == STANDARD_CLASS::Hz50;
}

void WriteOnPage(CDevice* pDevice, UCHAR page, UCHAR reg, UCHAR value) {
    SelectPl4460Page(pDevice, page);
    WritePl4460(pDevice, reg, value);
}

}  // namespace

BOOLEAN WritePl4460(CDevice* pDevice, UCHAR reg, UCHAR value) {
    return ModelTraitsOf(pDevice).Pl4460 == Pl4460BesideDecoder ? WritePL4460Register(pDevice, reg, value)
                                                                : WriteDecoderRegister(pDevice, reg, value);
}

void SelectPl4460Page(CDevice* pDevice, UCHAR page) {
    WritePl4460(pDevice, PL4460_PAGE_SELECT, page);
}

void SetPL4460Variant(CDevice* pDevice, ULONG mode) {
    if (mode <= 1) {
        // Only register 0x9A of page 2 differs between the two variants: mode 0 writes 0x06, mode
        // 1 writes 0x02.
        WriteOnPage(pDevice, 0x02, 0x9A, mode == 0 ? 0x06 : 0x02);
    }
}

void SetPL4460Deinterlace(CDevice* pDevice, ULONG mode) {
    static constexpr UCHAR kRows[4][3] = {
        {0x00, 0x00, 0x00}, {0x89, 0x00, 0x00}, {0x82, 0x00, 0x00}, {0x8F, 0x80, 0x00}};
    // The range check comes before the page select, so an invalid mode leaves the selected page
    // untouched.
    if (mode >= std::size(kRows)) {
        return;
    }
    SelectPl4460Page(pDevice, 0x14);
    for (UCHAR i = 0; i < 3; ++i) {
        // Each row fills the three consecutive registers 0x06, 0x07 and 0x08.
        WritePl4460(pDevice, static_cast<UCHAR>(0x06 + i), kRows[mode][i]);
    }
}

void SetPL4460Denoise(CDevice* pDevice, ULONG mode) {
    static constexpr UCHAR kLevels[4] = {0x3F, 0x1F, 0x2F, 0x00};
    if (mode < std::size(kLevels)) {
        WriteOnPage(pDevice, 0x06, 0xCA, kLevels[mode]);
    }
}

void SetPL4460Demise(CDevice* pDevice, ULONG mode) {
    struct DEMISE {
        UCHAR Register00;
        UCHAR Register1A;
        UCHAR Register15;
    };
    static constexpr DEMISE kModes[6] = {
        {0xFF, 0xFF, 0x8C}, {0x2F, 0xEE, 0x8C}, {0x1F, 0xDD, 0x8C},
        {0x00, 0x00, 0x0C}, {0xBF, 0xBB, 0x8C}, {0x7F, 0x77, 0x8C},
    };
    if (mode >= std::size(kModes)) {
        return;
    }
    SelectPl4460Page(pDevice, 0x1E);
    WritePl4460(pDevice, 0x00, kModes[mode].Register00);
    WritePl4460(pDevice, 0x1A, kModes[mode].Register1A);
    WritePl4460(pDevice, 0x15, kModes[mode].Register15);
}

void SetPL4460Brightness(CDevice* pDevice, ULONG value) {
    ULONG v = Clamp255(value);
    if (In50HzClass(pDevice)) {
        // In the 50 Hz class 8 is taken off, floored at 0. Example: 200 becomes 192 and is written
        // as 127 - 96 = 31. Without the 50 Hz shift, 0 is written as 127 and 255 as 0.
        v = v < 9 ? 0 : v - 8;
    }
    WriteOnPage(pDevice, PL4460_PICTURE_PAGE, 0xAC, static_cast<UCHAR>(127 - v / 2));
}

void SetPL4460Contrast(CDevice* pDevice, ULONG value) {
    ULONG v = Clamp255(value);
    if (In50HzClass(pDevice)) {
        v = v < 48 ? 0 : v - 47;
    }
    SelectPl4460Page(pDevice, PL4460_PICTURE_PAGE);
    // The register pair 0xAE:0xAD holds v * 16, split into high and low bytes: v = 100 gives 1600
    // = 0x0640, so 0x40 goes to 0xAD and 0x06 to 0xAE.
    WritePl4460(pDevice, 0xAD, static_cast<UCHAR>((v * 16) & 0xFF));
    WritePl4460(pDevice, 0xAE, static_cast<UCHAR>(v / 16));
}

void SetPL4460Hue(CDevice* pDevice, ULONG value) {
    // Subtracting 128 wraps into the byte as a signed offset: 128 becomes 0x00, 0 becomes 0x80 and
    // 255 becomes 0x7F.
    WriteOnPage(pDevice, PL4460_PICTURE_PAGE, 0xBD, static_cast<UCHAR>(Clamp255(value) - 128));
}

void SetPL4460Saturation(CDevice* pDevice, ULONG value) {
    ULONG v = Clamp255(value);
    if (In50HzClass(pDevice)) {
        // Values above 220 jump straight to 255, and 221 + 34 is already 255, so the curve has no
        // gap.
        v = v > 220 ? 255 : v + 34;
    }
    // For v = 255, 12 * 255 = 3060 is capped at 2903, and (17328 * 255 + 512) / 1024 = 4315 is
    // capped at 4095. For v = 128 the gains are 1536 and 2166.
    const ULONG gainU = std::min<ULONG>(12 * v, 2903);
    const ULONG gainV = std::min<ULONG>((17328 * v + 512) / 1024, 4095);
    SelectPl4460Page(pDevice, PL4460_PICTURE_PAGE);
    // Each gain is written as its low byte and then its high byte.
    WritePl4460(pDevice, 0xA8, static_cast<UCHAR>(gainU & 0xFF));
    WritePl4460(pDevice, 0xA9, static_cast<UCHAR>(gainU >> 8));
    WritePl4460(pDevice, 0xAA, static_cast<UCHAR>(gainV & 0xFF));
    WritePl4460(pDevice, 0xAB, static_cast<UCHAR>(gainV >> 8));
}

void SetPL4460Sharpness(CDevice* pDevice) {
    WriteOnPage(pDevice, PL4460_PICTURE_PAGE, 0xAF, 0x14);
}
