// The PL4460's initialisation. Its structure is the chip's: set-up pages, the reset of page 0x1A,
// the standard-dependent line and field timing, a settling wait, four tables written to
// consecutive registers and the final mode rows. The chip vendor's own values for the set-up rows
// and the three large tables are not available to us; the values below are our own, chosen to be
// consistent with the documented rows around them (the timing pages carry the real line totals of
// both standards, the page 0x1E table starts with the demise registers as the row before it sets
// them). The emulated chip stores whatever it is sent.
#include <array>
#include <span>

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/hardware/Pl4460.h"
#include "driver/hardware/RegisterSequence.h"
#include "driver/hardware/Supervision.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"
#include "platform/ks/KsFormats.h"

namespace {

// Scaler interpolation coefficients: 42 phases of four taps (Catmull-Rom, taps summing to 64),
// each tap a signed byte.
constexpr std::array<UCHAR, 168> MakeScalerTable() {
    std::array<UCHAR, 168> table{};
    constexpr LONGLONG N = 42;
    for (LONGLONG p = 0; p < N; ++p) {
        // The four Catmull-Rom weights at t = p / N, times 2 N^3.
        const LONGLONG w[4] = {
            -p * p * p + 2 * p * p * N - p * N * N,
            3 * p * p * p - 5 * p * p * N + 2 * N * N * N,
            -3 * p * p * p + 4 * p * p * N + p * N * N,
            p * p * p - p * p * N,
        };
        LONGLONG sum = 0;
        for (int tap = 0; tap < 3; ++tap) {
            const LONGLONG scaled = w[tap] * 64;
            const LONGLONG rounded =
                (scaled >= 0 ? scaled + N * N * N : scaled - N * N * N) / (2 * N * N * N);
            table[static_cast<size_t>(p * 4 + tap)] = static_cast<UCHAR>(rounded & 0xFF);
            sum += rounded;
        }
        // The last tap makes the phase sum exactly 64, so flat areas keep their level.
        table[static_cast<size_t>(p * 4 + 3)] = static_cast<UCHAR>((64 - sum) & 0xFF);
    }
    return table;
}

// Demise filter: a control block whose registers 0x00, 0x15 and 0x1A hold demise mode 0, then a
// rising motion-threshold curve.
constexpr std::array<UCHAR, 226> MakeDemiseTable() {
    std::array<UCHAR, 226> table{};
    table[0x00] = 0xFF;
    table[0x15] = 0x8C;
    table[0x1A] = 0xFF;
    for (size_t i = 0x20; i < table.size(); ++i) {
        const size_t level = 8 + (i - 0x20) * 5 / 4;
        table[i] = static_cast<UCHAR>(level > 0xFF ? 0xFF : level);
    }
    return table;
}

// Output tone curve: 32 points, linear.
constexpr std::array<UCHAR, 32> MakeToneTable() {
    std::array<UCHAR, 32> table{};
    for (size_t k = 0; k < table.size(); ++k) {
        table[k] = static_cast<UCHAR>(k * 255 / 31);
    }
    return table;
}

constexpr std::array<UCHAR, 168> kScalerTable = MakeScalerTable();
constexpr std::array<UCHAR, 16> kVerticalFilterTable = {0x08, 0x08, 0x07, 0x04, 0x01};
constexpr std::array<UCHAR, 226> kDemiseTable = MakeDemiseTable();
constexpr std::array<UCHAR, 32> kToneTable = MakeToneTable();

constexpr CHIP_WRITE kInputSetup[] = {{0x01, 0x2A}, {0x03, 0x19}, {0x08, 0x10}, {0x0D, 0x00}, {0x0F, 0x00}};
constexpr CHIP_WRITE kMemorySetup[] = {{0x00, 0x01}, {0x01, 0x40}, {0x02, 0x10}, {0x03, 0x22},
                                       {0x08, 0x80}, {0x09, 0x00}, {0x10, 0x3C}, {0x11, 0x08}};
constexpr CHIP_WRITE kMemoryEnable[] = {{0x20, 0x01}, {0x21, 0x00}};
constexpr CHIP_WRITE kOutputSetup[] = {{0x00, 0x01}, {0x01, 0x00}, {0x03, 0x40}};
constexpr CHIP_WRITE kClockSetup[] = {{0x02, 0x01}, {0x03, 0x00}};
constexpr CHIP_WRITE kTimingEnable[] = {{0x00, 0x04}, {0x01, 0x00}};
constexpr CHIP_WRITE kFrontEnd[] = {{0x01, 0x00}, {0x02, 0x80}};
constexpr CHIP_WRITE kTimingMode[] = {{0x00, 0x0C}, {0x0E, 0x01}, {0x0F, 0x00}};
constexpr CHIP_WRITE kPictureSetup[] = {{0x02, 0x78}, {0x0B, 0xA0}, {0x16, 0x78}, {0x17, 0x07}};
constexpr CHIP_WRITE kNoiseLevels[] = {{0xC0, 0x0C}, {0xC1, 0x19}, {0xC2, 0x26}, {0xC3, 0x33}, {0xC7, 0x03}};
constexpr CHIP_WRITE kInputFinish[] = {{0x09, 0x02}, {0x0E, 0x01}};

// Line and field timing of page 0x1C: total pixels per line (0x02-0x03) and lines per frame
// (0x04-0x05), then the active picture: horizontal start, width 720, vertical start, lines per
// field.
constexpr CHIP_WRITE kTiming60Hz[] = {{0x02, 0x5A}, {0x03, 0x03}, {0x04, 0x0D}, {0x05, 0x02},
                                      {0x06, 0x7A}, {0x07, 0x00}, {0x08, 0xD0}, {0x09, 0x02},
                                      {0x0A, 0x14}, {0x0B, 0x00}, {0x0C, 0xF0}, {0x0D, 0x00}};
constexpr CHIP_WRITE kTiming50Hz[] = {{0x02, 0x60}, {0x03, 0x03}, {0x04, 0x71}, {0x05, 0x02},
                                      {0x06, 0x84}, {0x07, 0x00}, {0x08, 0xD0}, {0x09, 0x02},
                                      {0x0A, 0x17}, {0x0B, 0x00}, {0x0C, 0x20}, {0x0D, 0x01}};

class Pl4460Writer {
  public:
    explicit Pl4460Writer(CDevice* pDevice) : m_pDevice(pDevice) {}

    void Page(UCHAR page) { SelectPl4460Page(m_pDevice, page); }
    void Write(UCHAR reg, UCHAR value) { WritePl4460(m_pDevice, reg, value); }
    void Rows(UCHAR page, std::span<const CHIP_WRITE> rows) {
        Page(page);
        for (const CHIP_WRITE& row : rows) {
            Write(row.Register, row.Value);
        }
    }
    // One transfer from register 0x00 of the page on: the chip's register pointer advances with
    // every byte.
    void Table(UCHAR page, std::span<const UCHAR> table) {
        Page(page);
        static constexpr UCHAR kFirstRegister = 0x00;
        I2cWrite(m_pDevice, I2C_PL4460_ADDRESS, &kFirstRegister, 1, table.data(),
                 static_cast<ULONG>(table.size()));
    }

  private:
    CDevice* m_pDevice;
};

void WriteClassTiming(Pl4460Writer& chip, STANDARD_CLASS standardClass) {
    if (standardClass == STANDARD_CLASS::Hz60) {
        chip.Rows(0x1C, kTiming60Hz);
    } else if (standardClass == STANDARD_CLASS::Hz50) {
        chip.Rows(0x1C, kTiming50Hz);
    }
}

// Colour decoder set-up on page 2, framed by the write enable in register 0x3F.
void WriteColourDecoder(Pl4460Writer& chip, ULONG standard, STANDARD_CLASS standardClass) {
    chip.Page(0x02);
    chip.Write(0xC5, 0x07);
    chip.Write(0x3F, 0x01);
    UCHAR c0 = 0;
    UCHAR c1 = 0;
    if (standard == KS_AnalogVideo_PAL_60) {
        c0 = 0x06, c1 = 0x01;
    } else if (standard == KS_AnalogVideo_PAL_M) {
        c0 = 0x02, c1 = 0x10;
    } else if (standard == KS_AnalogVideo_NTSC_433) {
        c0 = 0x04, c1 = 0x04;
    } else if (standardClass == STANDARD_CLASS::Hz60) {
        c0 = 0x10, c1 = 0x70;
    } else if (standardClass == STANDARD_CLASS::Hz50) {
        c0 = 0x01, c1 = 0x70;
    }
    if (standardClass != STANDARD_CLASS::None) {
        chip.Write(0xC0, c0);
        chip.Write(0xC1, c1);
    }
    chip.Write(0x3F, 0x00);
}

}  // namespace

BOOLEAN InitializePL4460(CDevice* pDevice) {
    const ULONG standard = CurrentVideoStandard(pDevice);
    const STANDARD_CLASS standardClass = StandardClassOf(standard);
    const bool hz60 = standardClass == STANDARD_CLASS::Hz60;
    const bool hz50 = standardClass == STANDARD_CLASS::Hz50;
    Pl4460Writer chip(pDevice);

    chip.Write(0xF1, 0x00);
    chip.Rows(0x1A, std::initializer_list<CHIP_WRITE>{{0x00, 0x00}, {0x01, 0x00}});
    chip.Rows(0x18, kInputSetup);

    chip.Page(0x01);
    if (hz60) {
        chip.Write(0x0B, 0xA0);
    } else if (hz50) {
        chip.Write(0x1A, 0x68);
        chip.Write(0x2C, 0x68);
    }
    WriteColourDecoder(chip, standard, standardClass);

    chip.Rows(0x1B, kMemorySetup);
    chip.Page(0x1A);
    chip.Write(0x00, 0x03);
    DelayMs(100);
    chip.Write(0x00, 0x03);
    chip.Write(0x00, 0x00);

    chip.Page(0x03);
    chip.Write(0x00, 0x01);
    if (hz60 || hz50) {
        chip.Write(0x10, hz60 ? 0xF0 : 0x20);
        chip.Write(0x11, hz60 ? 0x00 : 0x01);
    }
    chip.Rows(0x0B, std::initializer_list<CHIP_WRITE>{{0x2F, 0x02}});
    if (hz60 || hz50) {
        const UCHAR low = hz60 ? 0xE0 : 0x40;
        const UCHAR high = hz60 ? 0x01 : 0x02;
        chip.Rows(0x14,
                  std::initializer_list<CHIP_WRITE>{{0x09, low}, {0x0A, high}, {0x12, low}, {0x13, high}});
    }
    WriteClassTiming(chip, standardClass);

    chip.Rows(0x1B, kMemoryEnable);
    chip.Rows(0x1D, kOutputSetup);
    chip.Rows(0x1A, kClockSetup);
    DelayMs(500);
    chip.Rows(0x00, std::initializer_list<CHIP_WRITE>{{0x15, 0x01}});
    chip.Rows(0x1C, kTimingEnable);
    chip.Rows(0x03, kFrontEnd);
    chip.Rows(0x02, std::initializer_list<CHIP_WRITE>{{0x9A, 0x06}});
    chip.Rows(0x14, std::initializer_list<CHIP_WRITE>{{0x06, 0x00}, {0x07, 0x00}, {0x08, 0x00}});
    chip.Rows(0x06, std::initializer_list<CHIP_WRITE>{{0xCA, 0x3F}});

    chip.Table(0x06, kScalerTable);
    chip.Table(0x0D, kVerticalFilterTable);
    chip.Rows(0x1E, std::initializer_list<CHIP_WRITE>{{0x00, 0xFF}, {0x1A, 0xFF}, {0x15, 0x8C}});
    chip.Table(0x1E, kDemiseTable);
    chip.Table(0x05, kToneTable);

    chip.Rows(0x1B, std::initializer_list<CHIP_WRITE>{{0x30, 0x10}});
    chip.Rows(0x03, std::initializer_list<CHIP_WRITE>{{0x00, 0x01}});
    chip.Rows(0x1C, kTimingMode);
    WriteClassTiming(chip, standardClass);
    chip.Rows(0x01, kPictureSetup);
    chip.Rows(0x1D, std::initializer_list<CHIP_WRITE>{{0x02, 0x07}});
    chip.Rows(0x06, kNoiseLevels);
    chip.Rows(0x18, kInputFinish);
    chip.Rows(0x19, std::initializer_list<CHIP_WRITE>{{0x00, 0xFF}});

    if (standard == KS_AnalogVideo_PAL_60 || standard == KS_AnalogVideo_NTSC_433) {
        chip.Rows(0x1C, std::initializer_list<CHIP_WRITE>{{0x00, 0x2C}});
    }
    if (ModelTraitsOf(pDevice).Pl4460 == Pl4460BesideDecoder) {
        chip.Rows(0x03, std::initializer_list<CHIP_WRITE>{{0x00, 0x03}, {0xF1, 0x01}});
        chip.Rows(0x1D, std::initializer_list<CHIP_WRITE>{{0x00, 0x0D}});
    }
    return TRUE;
}
