/*
 * Checks the field clock and the active-line renderer. FieldStart and FieldAt convert between
 * field numbers and microframes, of which 8000 make a second (50 fields at 625 lines start at
 * 8000). FieldStartsSecond and IsFlashFrame pick out the frame whose field is the first to start
 * at or after a second. RenderActiveLine fills a byte span in four-byte groups of luma, U, luma,
 * V. Line, Flashed and Scaled build its ActiveLine inputs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "emulator/signal/FieldTiming.h"
#include "emulator/signal/Picture.h"

namespace kv::emu {
namespace {

TEST(FieldTiming, EveryMicroframeBelongsToTheFieldThatStartedLast) {
    for (LineStandard lines : {LineStandard::Lines525, LineStandard::Lines625}) {
        // The samples include zero, values near field boundaries, and a large count to catch
        // rounding drift.
        for (std::uint64_t m : {0ull, 1ull, 133ull, 134ull, 7999ull, 8000ull, 8008ull, 123456789ull}) {
            const std::uint64_t field = FieldAt(lines, m);
            EXPECT_LE(FieldStart(lines, field), m);
            EXPECT_GT(FieldStart(lines, field + 1), m);
        }
    }
    // 59.94 fields a second: 60 fields take 1.001 s.
    EXPECT_EQ(FieldStart(LineStandard::Lines525, 60), 8008u);
    // At 625 lines, 50 fields take exactly 8000 microframes, one second.
    EXPECT_EQ(FieldStart(LineStandard::Lines625, 50), 8000u);
}

TEST(FieldTiming, TheFieldStartingASecondMarksItsFrame) {
    struct Case {
        LineStandard lines;
        std::uint64_t field;
        bool startsSecond;
    };
    const Case cases[] = {
        {LineStandard::Lines525, 0, true},   {LineStandard::Lines525, 1, false},
        {LineStandard::Lines525, 59, false}, {LineStandard::Lines525, 60, true},  // 8008 >= 8000
        {LineStandard::Lines525, 61, false}, {LineStandard::Lines625, 50, true},  // exactly 8000
        {LineStandard::Lines625, 51, false}, {LineStandard::Lines625, 49, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldStartsSecond(c.lines, c.field), c.startsSecond) << c.field;
    }
    // Frame 30 holds fields 60 and 61, and field 60 starts second 1 at 8008, so frame 30 is
    // flashed while frame 31 is not.
    EXPECT_TRUE(IsFlashFrame(LineStandard::Lines525, 30));
    EXPECT_FALSE(IsFlashFrame(LineStandard::Lines525, 31));
}

// Builds an unflashed, unscaled line of the pattern; a null pattern stands for no input signal.
ActiveLine Line(std::optional<TestPattern> pattern, unsigned k = 0, unsigned p = 0, std::uint64_t n = 0) {
    ActiveLine line;
    line.pattern = pattern;
    line.line = k;
    line.parity = p;
    line.frame = n;
    return line;
}

ActiveLine Flashed(ActiveLine line) {
    line.flash = true;
    return line;
}

// A scale of 2 steps through the source twice as fast. firstByte is the window's offset into the
// scaled line.
ActiveLine Scaled(ActiveLine line, unsigned scale, unsigned firstByte = 0) {
    line.scale = scale;
    line.firstByte = firstByte;
    return line;
}

// The output is sized exactly to `bytes`, so the renderer fills just the span it is given.
std::vector<std::uint8_t> Render(const ActiveLine& line, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    RenderActiveLine(line, out);
    return out;
}

TEST(Picture, LinesPatternNamesItsFieldLineAndFrame) {
    struct Case {
        unsigned k;
        unsigned p;
        std::uint64_t n;
        std::uint8_t y;
        std::uint8_t u;
        std::uint8_t v;
    };
    // Each case gives a field line k, a parity p and a frame n, with the single colour expected
    // across the whole line.
    const Case cases[] = {
        {0, 0, 0, 16, 16, 64},     {0, 1, 0, 17, 16, 192},     {5, 1, 3, 27, 19, 192},
        {110, 0, 224, 16, 16, 64}, {239, 1, 500, 55, 68, 192},
    };
    for (const Case& c : cases) {
        const auto bytes = Render(Line(TestPattern::Lines, c.k, c.p, c.n), 1440);
        // Every four-byte group on the line must match, so the Lines pattern is one flat colour
        // per line.
        for (std::size_t x = 0; x < bytes.size(); x += 4) {
            ASSERT_EQ(bytes[x], c.y);
            ASSERT_EQ(bytes[x + 1], c.u);
            ASSERT_EQ(bytes[x + 2], c.y);
            ASSERT_EQ(bytes[x + 3], c.v);
        }
    }
}

TEST(Picture, FlashLineIsWhiteAndOnlyTheFirst) {
    const auto first = Render(Flashed(Line(TestPattern::ColorBars)), 8);
    // The flash turns the first line white: luma 235 with neutral chroma 128, whatever the
    // pattern.
    EXPECT_EQ(first, (std::vector<std::uint8_t>{235, 128, 235, 128, 235, 128, 235, 128}));
    const auto second = Render(Flashed(Line(TestPattern::Lines, 1)), 4);
    EXPECT_EQ(second[0], 18);
    // No signal, no mark: the free-running decoder's black.
    EXPECT_EQ(Render(Flashed(Line(std::nullopt)), 4), (std::vector<std::uint8_t>{16, 128, 16, 128}));
}

TEST(Picture, ScalingAndWindowPickTheSourcePixels) {
    // Ramp: luma grows left to right; half scaling reaches the right edge in half the bytes.
    const auto full = Render(Line(TestPattern::Ramp), 1440);
    const auto half = Render(Scaled(Line(TestPattern::Ramp), 2), 720);
    EXPECT_EQ(full[0], 16);
    // At half scale, output byte 716 takes the source byte at 716 * 2 = 1432.
    EXPECT_EQ(half[716], full[1432]);
    // Past the decoded line the output is black.
    const auto beyond = Render(Scaled(Line(TestPattern::Ramp), 4, 356), 8);
    EXPECT_EQ(beyond[4], 16);
    EXPECT_EQ(beyond[5], 128);
    // A window starting 16 bytes in shows pixel 8 first.
    const auto cropped = Render(Scaled(Line(TestPattern::Ramp), 1, 16), 4);
    EXPECT_EQ(cropped[0], full[16]);
    // The colour bars start at luma 180 on pixel 0 and end at black (16) on pixel 719.
    EXPECT_EQ(PatternPixel(TestPattern::ColorBars, 0, 0, 0, 0).y, 180);
    EXPECT_EQ(PatternPixel(TestPattern::ColorBars, 719, 0, 0, 0).y, 16);
}

}  // namespace
}  // namespace kv::emu
