/*
 * Round-trip tests of the VBI data lines: caption byte pairs through RenderCaptionLine and
 * DecodeCaptionLine, and the CGMS word from CgmsWord through RenderCgmsLine and DecodeCgmsLine.
 * They also check RenderVbiLine, which draws data only on the field line and parity it belongs to.
 * The decoders return nullopt for a blank line or a failed parity or CRC check, which the tests
 * provoke by changing one sample or bit.
 */
#include <gtest/gtest.h>

#include <array>

#include "emulator/signal/VbiLines.h"

namespace kv::emu {
namespace {

TEST(CaptionLine, EveryPairReadsBack) {
    // The pairs cover a control code, the null pair 0x80 0x80, and bytes at both ends of the 7-bit
    // range.
    for (CaptionPair pair : {CaptionPair{0x94, 0x29}, CaptionPair{0xCB, 0xD6}, CaptionPair{0x80, 0x80},
                             CaptionPair{0x7F, 0x01}}) {
        std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
        RenderCaptionLine(pair, samples);
        EXPECT_EQ(DecodeCaptionLine(samples), pair);
    }
}

TEST(CaptionLine, SequenceFramesTheTextWithControlCodes) {
    // Resume direct captioning twice, "KV", "38", ..., carriage return twice; odd parity.
    EXPECT_EQ(CaptionBytes("KV38", 0), (CaptionPair{0x94, 0x29}));
    EXPECT_EQ(CaptionBytes("KV38", 1), (CaptionPair{0x94, 0x29}));
    EXPECT_EQ(CaptionBytes("KV38", 2), (CaptionPair{0xCB, 0xD6}));
    EXPECT_EQ(CaptionBytes("KV38", 3), (CaptionPair{0xB3, 0x38}));
    EXPECT_EQ(CaptionBytes("KV38", 4), (CaptionPair{0x94, 0xAD}));
    // The "KV38" sequence has two control pairs, two text pairs and two carriage returns, so it
    // repeats every 6 pairs.
    EXPECT_EQ(CaptionBytes("KV38", 6), CaptionBytes("KV38", 0));
    // Odd-length text fills the second byte of its last pair with a parity-carrying null (0x80).
    EXPECT_EQ(CaptionBytes("ABC", 3), (CaptionPair{0x43, 0x80}));  // padded with a null
}

TEST(CaptionLine, BrokenLinesAreNotRead) {
    std::array<std::uint8_t, kVbiSamplesPerLine> blank{};
    // An all-black line (16) has no data signal, so the decoder finds nothing to read.
    blank.fill(16);
    EXPECT_EQ(DecodeCaptionLine(blank), std::nullopt);
    std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
    RenderCaptionLine({0x94, 0x29}, samples);
    // A flipped data bit breaks the parity of its character.
    const std::size_t bit = static_cast<std::size_t>((24.40 + 4.5 * 1.98609 - 11.0) * 27);
    // Moving that sample to the other level (split at 70, black 16 or high 126) inverts a single
    // data bit.
    samples[bit] = samples[bit] > 70 ? 16 : 126;
    EXPECT_EQ(DecodeCaptionLine(samples), std::nullopt);
}

TEST(CgmsLine, WordCarriesCopyAndApsBitsUnderItsCrc) {
    for (bool copy : {false, true}) {
        for (unsigned aps = 0; aps < 4; ++aps) {
            const std::uint32_t word = CgmsWord(copy, aps);
            // The copy flag sets both bits 12 and 13, and the APS value sits in bits 10 and 11.
            EXPECT_EQ((word >> 12) & 0x3, copy ? 0x3u : 0x0u);
            EXPECT_EQ((word >> 10) & 0x3, aps);
            std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
            RenderCgmsLine(word, samples);
            EXPECT_EQ(DecodeCgmsLine(samples), word);
        }
    }
    std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
    // One bit flipped after the CRC was computed must make the decoder reject the word.
    RenderCgmsLine(CgmsWord(true, 0) ^ 0x1, samples);  // a CRC bit off
    EXPECT_EQ(DecodeCgmsLine(samples), std::nullopt);
}

TEST(VbiLines, DataOnlyOnTheirLines) {
    std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
    VbiLine line;
    line.fieldLine = kCaptionLine;
    // Parity 1 is the second field, so the caption line is drawn without caption data.
    line.parity = 1;
    line.captions = "X";
    RenderVbiLine(line, samples);
    EXPECT_EQ(DecodeCaptionLine(samples), std::nullopt);  // captions are in the first field only
    line.fieldLine = kCgmsLine;
    line.cgmsWord = CgmsWord(true, 2);
    RenderVbiLine(line, samples);
    EXPECT_EQ(DecodeCgmsLine(samples), CgmsWord(true, 2));
    line.fieldLine = 15;
    RenderVbiLine(line, samples);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::uint8_t s) { return s == 16; }));
    std::string error;
    EXPECT_TRUE(ValidCaptionText("HELLO 123", error));
    EXPECT_FALSE(ValidCaptionText("tab\there", error));
    // 33 characters is one too many for a caption text, and a tab is refused as a control
    // character.
    EXPECT_FALSE(ValidCaptionText(std::string(33, 'A'), error));
}

}  // namespace
}  // namespace kv::emu
