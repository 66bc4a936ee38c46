/*
 * Produces YUY2 bytes for one active line of a test pattern. PatternPixel gives the colour at a
 * full-resolution x. RenderActiveLine walks the requested byte window of the decoded line. Past
 * the decoded width it emits black. For patterns that do not vary with x it repeats one
 * macropixel. Otherwise it samples two pattern pixels per macropixel at scaled positions.
 */
#include "emulator/signal/Picture.h"

#include <algorithm>
#include <array>

namespace kv::emu {

namespace {

constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr unsigned kCheckerWidth = 48;
constexpr unsigned kCheckerLines = 24;

}  // namespace

Yuv PatternPixel(TestPattern pattern, unsigned x, unsigned line, unsigned parity, std::uint64_t frame) {
    switch (pattern) {
        case TestPattern::Lines:
            return {static_cast<std::uint8_t>(16 + (2 * line + parity) % 220),
                    static_cast<std::uint8_t>(16 + frame % 224),
                    static_cast<std::uint8_t>(parity == 0 ? 64 : 192)};
        case TestPattern::ColorBars:
            // Eight bars across 720 pixels: x = 90 gives 720 / 720 = bar 1. min keeps x at 720 or
            // more on the last bar.
            return kBars[std::min(x * 8 / kFullLinePixels, 7u)];
        case TestPattern::Ramp:
            return {static_cast<std::uint8_t>(16 +
                                              std::min(x, kFullLinePixels - 1) * 219 / (kFullLinePixels - 1)),
                    128, 128};
        case TestPattern::Checkerboard:
            return ((x / kCheckerWidth) + (line / kCheckerLines)) % 2 == 0 ? kWhite : kBlack;
        case TestPattern::Gray:
            return {128, 128, 128};
    }
    return kBlack;
}

void RenderActiveLine(const ActiveLine& line, std::span<std::uint8_t> out) {
    const unsigned scale = std::max(line.scale, 1u);
    // Scale 2 decodes 360 pixels, or 720 bytes; a scale of 0 is treated as 1.
    const std::size_t decodedBytes = 2 * (kFullLinePixels / scale);
    const bool white = line.pattern.has_value() && line.flash && line.line == 0;
    // These lines are the same at every x, so a single macropixel is computed once and reused.
    const bool uniform = !line.pattern.has_value() || white || *line.pattern == TestPattern::Lines ||
                         *line.pattern == TestPattern::Gray;
    auto quad = [](Yuv first, Yuv second) {
        // Both lumas are kept, but U and V come from the first pixel only.
        return std::array<std::uint8_t, 4>{first.y, first.u, second.y, first.v};
    };
    const std::array<std::uint8_t, 4> black = quad(kBlack, kBlack);
    std::array<std::uint8_t, 4> same = black;
    if (uniform && line.pattern.has_value()) {
        const Yuv colour =
            white ? kWhite : PatternPixel(*line.pattern, 0, line.line, line.parity, line.frame);
        same = quad(colour, colour);
    }
    std::size_t position = line.firstByte;
    for (std::size_t i = 0; i < out.size(); ++i, ++position) {
        // Indexing by position % 4 keeps the Y U Y V order even when firstByte is not a multiple
        // of 4.
        if (position >= decodedBytes) {
            out[i] = black[position % 4];
        } else if (uniform) {
            out[i] = same[position % 4];
        } else {
            // A macropixel's chroma belongs to its first pixel.
            const auto pixel = static_cast<unsigned>((position / 4) * 2);
            const std::array<std::uint8_t, 4> pair =
                quad(PatternPixel(*line.pattern, pixel * scale, line.line, line.parity, line.frame),
                     PatternPixel(*line.pattern, (pixel + 1) * scale, line.line, line.parity, line.frame));
            out[i] = pair[position % 4];
        }
    }
}

}  // namespace kv::emu
