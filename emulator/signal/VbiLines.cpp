/*
 * Draws and reads back the raw VBI lines of a field as 27 MHz luma samples: EIA-608 caption pairs
 * on the caption line of the first field, the CGMS-A word on the CGMS line of both fields, and
 * blank samples elsewhere. RenderVbiLine picks the kind of line. CaptionBytes and CgmsWord turn
 * caption text and copy settings into the pair or word a line carries, and the Render functions
 * turn those into sample levels by time. The Decode functions sample each bit at its centre
 * through Level against a midpoint threshold, so a rendered line decodes back to the same pair or
 * word. No function keeps state.
 */
#include "emulator/signal/VbiLines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace kv::emu {

namespace {

constexpr double kSampleRateMHz = 27.0;
constexpr double kFirstSampleUs = 11.0;
constexpr std::uint8_t kBlank = 16;
constexpr std::uint8_t kCaptionHigh = 126;  // 50 IRE
constexpr std::uint8_t kCgmsHigh = 169;     // 70 IRE

// EIA-608: bits at 32 times the 525-line rate (15734.264 Hz).
constexpr double kCaptionBitUs = 1.0 / (32 * 0.015734264);
constexpr double kRunInStartUs = 10.5;
constexpr unsigned kRunInCycles = 7;
// Data begins after the seven run-in cycles, at 10.5 + 7 x 1.986 us, about 24.40 us, which is
// where the first start bit sits.
constexpr double kCaptionDataUs = kRunInStartUs + kRunInCycles * kCaptionBitUs;
// CGMS-A: a bit is eight cycles of the 3.579545 MHz subcarrier.
constexpr double kCgmsBitUs = 8.0 / 3.579545;
constexpr double kCgmsStartUs = 11.2;
constexpr unsigned kCgmsBits = 20;
constexpr std::uint8_t kCaptionControl = 0x14;
constexpr std::uint8_t kResumeDirectCaptioning = 0x29;
constexpr std::uint8_t kCarriageReturn = 0x2D;

// Sample s lies s/27 us after the first sample: sample 0 is at 11.0 us and sample 1439 is at about
// 64.30 us.
double SampleTimeUs(std::size_t sample) {
    return kFirstSampleUs + static_cast<double>(sample) / kSampleRateMHz;
}

// Inverse of SampleTimeUs, rounded to the nearest sample, so 12.0 us gives sample 27. A time
// before 11.0 us rounds to a negative number that the cast turns into a huge index, which Level
// treats as past the end.
std::size_t SampleAt(double timeUs) {
    return static_cast<std::size_t>(std::lround((timeUs - kFirstSampleUs) * kSampleRateMHz));
}

// Keeps the seven character bits and sets bit 7 only when they hold an even number of ones, so
// each byte ends with an odd count: 'A' (0x41, two ones) becomes 0xC1, and 'C' (0x43, three ones)
// stays 0x43.
std::uint8_t WithOddParity(std::uint8_t character) {
    const std::uint8_t low = character & 0x7F;
    return std::popcount(low) % 2 == 0 ? static_cast<std::uint8_t>(low | 0x80) : low;
}

// Information bits 1-14 (bit 1 first) through x^6 + x + 1, preset to ones.
std::uint32_t Crc6(std::uint32_t information) {
    std::uint32_t crc = 0x3F;
    // Shifts the information in from bit 13 down to bit 0. Each step moves the register left
    // within six bits and, when the outgoing top bit differs from the input bit, XORs in 0x03, the
    // x + 1 terms of the polynomial.
    for (int bit = 13; bit >= 0; --bit) {
        const std::uint32_t in = (information >> bit) & 1;
        const std::uint32_t feedback = ((crc >> 5) & 1) ^ in;
        crc = (crc << 1) & 0x3F;
        if (feedback != 0) {
            crc ^= 0x03;
        }
    }
    return crc;
}

// A bit reads high only when the sample nearest timeUs is strictly above the midpoint between
// blanking and the high level, which is 71 for captions and 92 for CGMS. A time past the span's
// end reads low.
bool Level(std::span<const std::uint8_t> samples, double timeUs, std::uint8_t high) {
    const std::size_t index = SampleAt(timeUs);
    return index < samples.size() && samples[index] > (kBlank + high) / 2;
}

}  // namespace

// Rebuilds the whole sequence on each call and picks the frame's entry by modulo, so the sequence
// repeats without end. "ABC" gives six pairs (resume, resume, AB, C plus padding, carriage return,
// carriage return), and frame 7 gets entry 1, the second resume. Empty text cycles through the
// four control pairs.
CaptionPair CaptionBytes(std::string_view text, std::uint64_t frame) {
    std::vector<CaptionPair> sequence;
    const CaptionPair resume{WithOddParity(kCaptionControl), WithOddParity(kResumeDirectCaptioning)};
    const CaptionPair carriageReturn{WithOddParity(kCaptionControl), WithOddParity(kCarriageReturn)};
    sequence.push_back(resume);
    sequence.push_back(resume);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto first = static_cast<std::uint8_t>(text[i]);
        // An odd-length text pads its last pair with 0, which WithOddParity turns into 0x80.
        const auto second = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : std::uint8_t{0};
        sequence.push_back({WithOddParity(first), WithOddParity(second)});
    }
    sequence.push_back(carriageReturn);
    sequence.push_back(carriageReturn);
    return sequence[frame % sequence.size()];
}

void RenderCaptionLine(CaptionPair bytes, std::span<std::uint8_t> samples) {
    // Start bits 0 0 1, then both characters least significant bit first.
    std::array<bool, 19> bits{};
    bits[2] = true;
    for (unsigned i = 0; i < 16; ++i) {
        // Data bit i is bit i % 8 of byte i / 8, so byte 0 fills bits 3-10 and byte 1 fills bits
        // 11-18.
        bits[3 + i] = ((bytes[i / 8] >> (i % 8)) & 1) != 0;
    }
    const double runInEnd = kCaptionDataUs;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const double t = SampleTimeUs(s);
        double level = kBlank;
        // The run-in is a raised cosine with one cycle per bit time, starting at blanking; half a
        // bit in, the phase is pi and the level peaks at 126. The line's first sample, at 11.0 us,
        // already falls inside it.
        if (t >= kRunInStartUs && t < runInEnd) {
            const double phase = 2 * std::numbers::pi * (t - kRunInStartUs) / kCaptionBitUs;
            level = kBlank + (kCaptionHigh - kBlank) * (1 - std::cos(phase)) / 2;
        } else if (t >= runInEnd) {
            // Bits follow as flat levels, one every 1.986 us. Past the 19th bit, at about 62.1 us,
            // the line returns to blanking.
            const auto bit = static_cast<std::size_t>((t - runInEnd) / kCaptionBitUs);
            level = bit < bits.size() && bits[bit] ? kCaptionHigh : kBlank;
        }
        samples[s] = static_cast<std::uint8_t>(std::lround(level));
    }
}

std::optional<CaptionPair> DecodeCaptionLine(std::span<const std::uint8_t> samples) {
    auto bit = [&](unsigned index) {
        return Level(samples, kCaptionDataUs + (index + 0.5) * kCaptionBitUs, kCaptionHigh);
    };
    // The start bits must read 0 0 1. A span too short to reach bit 2's centre (under about 496
    // samples) reads it low and fails here.
    if (bit(0) || bit(1) || !bit(2)) {
        return std::nullopt;
    }
    CaptionPair pair{};
    for (unsigned i = 0; i < 16; ++i) {
        if (bit(3 + i)) {
            pair[i / 8] = static_cast<std::uint8_t>(pair[i / 8] | (1u << (i % 8)));
        }
    }
    // Each byte must hold an odd count of ones. The returned pair keeps its parity bits, just as
    // CaptionBytes produced them.
    if (std::popcount(pair[0]) % 2 == 0 || std::popcount(pair[1]) % 2 == 0) {
        return std::nullopt;
    }
    return pair;
}

std::uint32_t CgmsWord(bool copyBits, unsigned macrovision) {
    // Bit 1 of the information is bit 13 here; bits 7-8 copy control, 9-10 APS.
    std::uint32_t information = 0;
    if (copyBits) {
        // Information bit k sits at bit 14 - k, so copy bits 7-8 land in bits 7 and 6 (0xC0).
        information |= 0x3u << (14 - 8);
    }
    // Macrovision values above 3 clamp to 3 and land in bits 5-4. For example, copyBits with
    // macrovision 2 gives information 0xE0, and the word is that value shifted up six places with
    // the CRC below it.
    information |= (std::min(macrovision, 3u) & 0x3) << (14 - 10);
    return (information << 6) | Crc6(information);
}

void RenderCgmsLine(std::uint32_t word, std::span<std::uint8_t> samples) {
    // Reference bits 1 0, then bits 1-20.
    std::array<bool, 2 + kCgmsBits> bits{};
    bits[0] = true;
    for (unsigned i = 0; i < kCgmsBits; ++i) {
        // Word bit 19 goes out first, right after the reference bits 1 0.
        bits[2 + i] = ((word >> (kCgmsBits - 1 - i)) & 1) != 0;
    }
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const double t = SampleTimeUs(s);
        bool high = false;
        // Samples before 11.2 us, the first six, stay blank. Each bit lasts 8 / 3.579545, about
        // 2.235 us, so the 22 bits end near 60.4 us.
        if (t >= kCgmsStartUs) {
            const auto bit = static_cast<std::size_t>((t - kCgmsStartUs) / kCgmsBitUs);
            high = bit < bits.size() && bits[bit];
        }
        samples[s] = high ? kCgmsHigh : kBlank;
    }
}

std::optional<std::uint32_t> DecodeCgmsLine(std::span<const std::uint8_t> samples) {
    auto bit = [&](unsigned index) {
        return Level(samples, kCgmsStartUs + (index + 0.5) * kCgmsBitUs, kCgmsHigh);
    };
    if (!bit(0) || bit(1)) {
        return std::nullopt;
    }
    std::uint32_t word = 0;
    for (unsigned i = 0; i < kCgmsBits; ++i) {
        // Bits are read most significant first, which rebuilds the word in the order
        // RenderCgmsLine sent it.
        word = (word << 1) | (bit(2 + i) ? 1u : 0u);
    }
    // The top 14 bits are the information, and the CRC recomputed from them must equal the low six
    // bits.
    if (Crc6(word >> 6) != (word & 0x3F)) {
        return std::nullopt;
    }
    return word;
}

void RenderVbiLine(const VbiLine& line, std::span<std::uint8_t> samples) {
    // Captions go only on the caption line of parity 0, while the CGMS line is drawn in either
    // field. Both comparisons use fieldLine as given, whatever the standard.
    if (line.fieldLine == kCaptionLine && line.parity == 0) {
        RenderCaptionLine(CaptionBytes(line.captions, line.frame), samples);
    } else if (line.fieldLine == kCgmsLine) {
        RenderCgmsLine(line.cgmsWord, samples);
    } else {
        std::fill(samples.begin(), samples.end(), kBlank);
    }
}

bool ValidCaptionText(std::string_view text, std::string& error) {
    // Text longer than 32 characters, or holding any byte outside 0x20-0x7E, is rejected with a
    // message; empty text passes. A byte of 0x80 or more fails the range test whether char is
    // signed or not.
    if (text.size() > 32) {
        error = "a caption holds at most 32 characters";
        return false;
    }
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            error = "a caption holds printable ASCII characters only";
            return false;
        }
    }
    return true;
}

}  // namespace kv::emu
