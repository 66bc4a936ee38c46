// The VBI lines a source sends, as raw 8-bit samples at 27 MHz: 1440 samples per line from
// 11.0 us after the line's horizontal sync on (the raw VBI formats' sampling), luma levels
// (blanking 16, 100 IRE 235). Pure functions: no state, no threads, no I/O.
//
//   Line 21 of the first field: EIA-608 closed captions. A 7-cycle clock run-in at 32 times the
//   line rate from 10.5 us, start bits 0 0 1, then two 7-bit characters with odd parity, least
//   significant bit first, at 50 IRE. Frame n carries the pair n modulo the caption sequence:
//   resume direct captioning (0x14 0x29) twice, the text two characters a frame (the last padded
//   with a null), carriage return (0x14 0x2D) twice.
//   Line 20 of both fields: CGMS-A. Reference bits 1 0 and the 20-bit word (14 information bits,
//   then a CRC-6 with x^6 + x + 1 preset to ones) at 8 samples of the colour subcarrier per bit
//   from 11.2 us, at 70 IRE. Bits 7-8 are the copy bits (11: copy never when the signal carries
//   them), bits 9-10 the Macrovision (APS) type.
//   Every other VBI line is blank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::emu {

inline constexpr unsigned kVbiSamplesPerLine = 1440;
inline constexpr unsigned kCgmsLine = 20;
inline constexpr unsigned kCaptionLine = 21;
inline constexpr std::string_view kDefaultCaptionText = "KV3817 CAPTION TEST";

using CaptionPair = std::array<std::uint8_t, 2>;

// The byte pair (odd parity in bit 7) that frame `frame` carries for `text`.
CaptionPair CaptionBytes(std::string_view text, std::uint64_t frame);
void RenderCaptionLine(CaptionPair bytes, std::span<std::uint8_t> samples);
// The pair read back from a caption line; nothing when the start bits or a parity bit is wrong.
std::optional<CaptionPair> DecodeCaptionLine(std::span<const std::uint8_t> samples);

// The 20-bit CGMS-A word, bit 1 in bit 19.
std::uint32_t CgmsWord(bool copyBits, unsigned macrovision);
void RenderCgmsLine(std::uint32_t word, std::span<std::uint8_t> samples);
// The word read back; nothing when the reference bits or the CRC do not match.
std::optional<std::uint32_t> DecodeCgmsLine(std::span<const std::uint8_t> samples);

struct VbiLine {
    unsigned fieldLine = 0;  // line number within the field (525: 10-21, 625: 6-23)
    unsigned parity = 0;
    std::uint64_t frame = 0;
    std::string_view captions;
    std::uint32_t cgmsWord = 0;
};

void RenderVbiLine(const VbiLine& line, std::span<std::uint8_t> samples);

// Printable ASCII, at most 32 characters: what --emu-captions takes.
bool ValidCaptionText(std::string_view text, std::string& error);

}  // namespace kv::emu
