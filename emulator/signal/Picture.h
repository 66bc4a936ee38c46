// The active lines of the test patterns a source sends, as the decoder delivers them: YUY2
// (Y0 U Y1 V per macropixel) at 720 pixels per line divided by the decoder's horizontal scaling.
// Pure functions: no state, no threads, no I/O.
//
// Patterns:
//   lines    made for checking: on active line k (0-based, after the VBI lines) of the field with
//            parity p (0 first, 1 second) of frame n every macropixel is Y0 = Y1 = 16 + ((2k + p)
//            mod 220), U = 16 + (n mod 224), V = 64 for p = 0 and 192 for p = 1; any output line
//            tells which field line and which frame it came from
//   bars     eight 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black)
//   ramp     luma from 16 at the left edge to 235 at the right, no colour
//   checker  squares of 48 pixels by 24 field lines, luma 235 and 16, no colour
//   gray     luma 128, no colour
// Without a signal the decoder free-runs and sends black (Y 16, U and V 128). Once per second of
// platform time the source marks the frame that holds the field starting the second (FieldTiming.h)
// with a white first active line (Y 235, U and V 128) in both its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kv::emu {

enum class TestPattern { Lines, ColorBars, Ramp, Checkerboard, Gray };

inline constexpr unsigned kFullLinePixels = 720;

struct ActiveLine {
    std::optional<TestPattern> pattern;  // none: black
    unsigned line = 0;                   // k
    unsigned parity = 0;                 // p
    std::uint64_t frame = 0;             // n
    bool flash = false;                  // this frame marks a second
    unsigned scale = 1;                  // decoder horizontal scaling: 1, 2 or 4
    unsigned firstByte = 0;              // the output's first byte within the decoded line
};

// Fills `out` with the line's bytes from `firstByte` on; bytes past the decoded line are black.
void RenderActiveLine(const ActiveLine& line, std::span<std::uint8_t> out);

struct Yuv {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
};

// The colour of one pixel (x of the full 720-pixel line) of active line k.
Yuv PatternPixel(TestPattern pattern, unsigned x, unsigned line, unsigned parity, std::uint64_t frame);

}  // namespace kv::emu
