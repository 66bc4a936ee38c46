/*
 * Parses the signal option texts into SignalOptions and answers the video chips' status reads from
 * those options. InputSignal keeps the options behind one mutex, so setters from any thread and
 * status reads from the board never see a half-changed state. Each status read first works out
 * which connector the chip shows and which line class it is set to, from its current programming.
 * SeenAt then reduces that to present and locked. The decoder registers and the PL4460 status byte
 * are built from the result.
 */
#include "emulator/board/Signal.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kv::emu {

namespace {

// Decoder register whose bits 3-2 select the connector.
constexpr std::uint8_t kInputSelect = 0x02;
constexpr std::uint8_t kStandardCode = 0x1C;
// Parts of decoder register 0x01. With no signal it is 0x80 alone. With a signal, 0x40 is always
// set, 0x01 is added at 625 lines and 0x28 is added when locked, e.g. 0x40 | 0x01 | 0x28 = 0x69.
constexpr std::uint8_t kNoSignal = 0x80;
constexpr std::uint8_t kHorizontalLock = 0x40;
constexpr std::uint8_t kColourAndVerticalLock = 0x28;
constexpr std::uint8_t kFieldRate50 = 0x01;
constexpr std::uint8_t kNoCgmsWord = 0x80;
constexpr std::uint8_t kCgmsCopyBits = 0xC0;
// Indexed by Macrovision type; type 0 reports 0x00.
constexpr std::uint8_t kMacrovisionCodes[4] = {0x00, 0x1C, 0x1F, 0x1E};

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The whole text must be digits: from_chars stops at the first non-digit, so "12x" fails the end
// check. Empty text, a sign or a value too large for unsigned also give nothing. Leading zeros
// pass, so "03" is 3.
std::optional<unsigned> ParseUnsigned(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Any code not listed gives nothing, and nothing never equals the signal's line standard, so such
// a decoder never locks.
std::optional<LineStandard> DecoderClassOf(std::uint8_t code) {
    switch (code) {
        case 0x08:
        case 0x0B:
        case 0x0C:
        case 0x0F:
            return LineStandard::Lines525;
        case 0x09:
        case 0x0A:
        case 0x0D:
            return LineStandard::Lines625;
        default:
            return std::nullopt;
    }
}

std::optional<LineStandard> Pl4460ClassOf(const Pl4460& chip) {
    // A 16-bit field height, low byte in 0x10 and high byte in 0x11: 0x20 and 0x01 give 0x120 =
    // 288, the 625-line class.
    const unsigned fieldLines = chip.Register(0x03, 0x10) | (chip.Register(0x03, 0x11) << 8);
    if (fieldLines == 240) {
        return LineStandard::Lines525;
    }
    if (fieldLines == 288) {
        return LineStandard::Lines625;
    }
    return std::nullopt;
}

// The names ParseSignalInput accepts, each matched against TestPatternName.
constexpr TestPattern kPatterns[] = {TestPattern::Lines, TestPattern::ColorBars, TestPattern::Ramp,
                                     TestPattern::Checkerboard, TestPattern::Gray};

}  // namespace

const std::vector<SignalStandard>& SignalStandards() {
    // Built once on the first call; ParseSignalStandard compares names lowercased, so the case
    // here does not matter.
    static const std::vector<SignalStandard> standards = {
        {"NTSC-M", LineStandard::Lines525},    {"NTSC-M-J", LineStandard::Lines525},
        {"NTSC-4.43", LineStandard::Lines525}, {"PAL-M", LineStandard::Lines525},
        {"PAL-60", LineStandard::Lines525},    {"PAL-B", LineStandard::Lines625},
        {"PAL-D", LineStandard::Lines625},     {"PAL-G", LineStandard::Lines625},
        {"PAL-H", LineStandard::Lines625},     {"PAL-I", LineStandard::Lines625},
        {"PAL-N", LineStandard::Lines625},     {"PAL-N-COMBO", LineStandard::Lines625},
        {"SECAM-B", LineStandard::Lines625},   {"SECAM-D", LineStandard::Lines625},
        {"SECAM-G", LineStandard::Lines625},   {"SECAM-H", LineStandard::Lines625},
        {"SECAM-K", LineStandard::Lines625},   {"SECAM-K1", LineStandard::Lines625},
        {"SECAM-L", LineStandard::Lines625},   {"SECAM-L1", LineStandard::Lines625},
    };
    return standards;
}

const char* TestPatternName(TestPattern pattern) {
    switch (pattern) {
        case TestPattern::Lines:
            return "lines";
        case TestPattern::ColorBars:
            return "bars";
        case TestPattern::Ramp:
            return "ramp";
        case TestPattern::Checkerboard:
            return "checker";
        case TestPattern::Gray:
            return "gray";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// "1=bars" sets connector 1 to ColorBars, and "2=NONE" unplugs connector 2. Text with no '=', a
// non-number before it or a connector of 3 or more is rejected, and the options are left
// unchanged.
bool ParseSignalInput(std::string_view text, SignalOptions& options, std::string& error) {
    const std::size_t equals = text.find('=');
    const std::optional<unsigned> connector =
        equals == std::string_view::npos ? std::nullopt : ParseUnsigned(text.substr(0, equals));
    if (!connector.has_value() || *connector >= kVideoConnectors) {
        error = "bad input '" + std::string(text) + "' (N=PATTERN or N=none, N 0-2)";
        return false;
    }
    // equals is known to be found here. An empty name, as in "0=", falls through to the
    // unknown-pattern error.
    const std::string name = Lower(text.substr(equals + 1));
    if (name == "none") {
        options.inputs[*connector] = std::nullopt;
        return true;
    }
    for (TestPattern pattern : kPatterns) {
        if (name == TestPatternName(pattern)) {
            options.inputs[*connector] = pattern;
            return true;
        }
    }
    error = "unknown pattern '" + std::string(text.substr(equals + 1)) +
            "' (lines, bars, ramp, checker, gray or none)";
    return false;
}

bool ParseSignalStandard(std::string_view text, SignalOptions& options, std::string& error) {
    std::string name = Lower(text);
    // Bare family names are rewritten first, so "PAL" looks up "pal-b" and matches "PAL-B".
    if (name == "ntsc") {
        name = "ntsc-m";
    } else if (name == "pal") {
        name = "pal-b";
    } else if (name == "secam") {
        name = "secam-b";
    }
    for (const SignalStandard& standard : SignalStandards()) {
        if (name == Lower(standard.name)) {
            options.standard = standard;
            return true;
        }
    }
    error = "unknown standard '" + std::string(text) + "' (NTSC-M, PAL-B, SECAM-L, ...)";
    return false;
}

bool ParseMacrovision(std::string_view text, SignalOptions& options, std::string& error) {
    const std::optional<unsigned> type = ParseUnsigned(text);
    if (!type.has_value() || *type > 3) {
        error = "bad Macrovision type '" + std::string(text) + "' (0-3)";
        return false;
    }
    options.macrovision = *type;
    return true;
}

bool ParseCgms(std::string_view text, SignalOptions& options, std::string& error) {
    // Only the exact texts pass; "true" or " 1" are rejected.
    if (text != "0" && text != "1") {
        error = "bad CGMS-A value '" + std::string(text) + "' (0 or 1)";
        return false;
    }
    options.cgms = text == "1";
    return true;
}

bool ParseCaptions(std::string_view text, SignalOptions& options, std::string& error) {
    // ValidCaptionText decides what fits and sets the error; options are untouched on failure.
    if (!ValidCaptionText(text, error)) {
        return false;
    }
    options.captions = std::string(text);
    return true;
}

InputSignal::InputSignal(SignalOptions options) : m_options(std::move(options)) {}

// Every setter takes m_lock, because the board can read status registers on another thread at the
// same moment.
void InputSignal::SetCaptions(std::string text) {
    std::lock_guard lock(m_lock);
    m_options.captions = std::move(text);
}

std::optional<TestPattern> InputSignal::LockedPattern(std::optional<std::size_t> connector,
                                                      std::optional<LineStandard> lines) const {
    std::lock_guard lock(m_lock);
    const Seen seen = SeenAt(connector, lines);
    // The connector is dereferenced only when locked, and locked implies present, which implies
    // the connector has a value.
    return seen.locked ? m_options.inputs[*connector] : std::nullopt;
}

std::optional<LineStandard> InputSignal::DecoderClass(std::uint8_t standardCode) {
    return DecoderClassOf(standardCode);
}

std::optional<LineStandard> InputSignal::Pl4460Class(const Pl4460& chip) {
    return Pl4460ClassOf(chip);
}

void InputSignal::SetInput(std::size_t connector, std::optional<TestPattern> pattern) {
    std::lock_guard lock(m_lock);
    // An out-of-range connector is ignored rather than reported.
    if (connector < kVideoConnectors) {
        m_options.inputs[connector] = pattern;
    }
}

void InputSignal::SetStandard(SignalStandard standard) {
    std::lock_guard lock(m_lock);
    m_options.standard = standard;
}

void InputSignal::SetMacrovision(unsigned type) {
    std::lock_guard lock(m_lock);
    // Clamped, so a type above 3 acts as type 3.
    m_options.macrovision = std::min(type, 3u);
}

void InputSignal::SetCgms(bool copyBits) {
    std::lock_guard lock(m_lock);
    m_options.cgms = copyBits;
}

SignalOptions InputSignal::Options() const {
    std::lock_guard lock(m_lock);
    // A copy taken under the lock, so the caller gets one consistent snapshot.
    return m_options;
}

std::optional<std::size_t> InputSignal::DecoderConnector(const DecoderRegisters& programmed) {
    // Bits 3-2 of the select register: 0x48 >> 2 = 0x12, & 3 = 2. 0x4C gives 3, which is past the
    // three connectors, so nothing.
    const std::size_t connector = (programmed[kInputSelect] >> 2) & 0x03;
    return connector < kVideoConnectors ? std::optional<std::size_t>(connector) : std::nullopt;
}

InputSignal::Seen InputSignal::SeenAt(std::optional<std::size_t> connector,
                                      std::optional<LineStandard> lines) const {
    Seen seen;
    seen.present = connector.has_value() && m_options.inputs[*connector].has_value();
    // An unknown line class (nothing) never matches, so present without locked is possible and is
    // shown in register 0x01.
    seen.locked = seen.present && lines == m_options.standard.lines;
    return seen;
}

std::optional<std::uint8_t> InputSignal::StatusRegister(std::uint8_t reg,
                                                        const DecoderRegisters& programmed) {
    std::lock_guard lock(m_lock);
    // Connector and class are taken from the registers at every read, so reprogramming the decoder
    // takes effect on the next status read.
    const Seen seen = SeenAt(DecoderConnector(programmed), DecoderClassOf(programmed[kStandardCode]));
    switch (reg) {
        case 0x01: {
            if (!seen.present) {
                return kNoSignal;
            }
            std::uint8_t value = kHorizontalLock;
            if (m_options.standard.lines == LineStandard::Lines625) {
                value |= kFieldRate50;
            }
            if (seen.locked) {
                value |= kColourAndVerticalLock;
            }
            return value;
        }
        case 0x30:
            // min guards options passed to the constructor unclamped; type 2 reports 0x1F.
            return seen.locked ? kMacrovisionCodes[std::min(m_options.macrovision, 3u)] : std::uint8_t{0x00};
        case 0x53:
            return seen.locked ? std::uint8_t{0x00} : kNoCgmsWord;
        case 0x54:
            return seen.locked && m_options.cgms ? kCgmsCopyBits : std::uint8_t{0x00};
        default:
            // Covers 0x4F and any other register; the decoder then returns its stored value.
            return std::nullopt;
    }
}

std::optional<std::uint8_t> InputSignal::StatusRegister(const Pl4460& chip) {
    std::lock_guard lock(m_lock);
    // The PL4460's connector comes from the chip itself, and its class from its field height.
    const Seen seen = SeenAt(chip.Connector(), Pl4460ClassOf(chip));
    if (!seen.locked) {
        // Bit 0 set means not locked; no Macrovision bits are reported then.
        return std::uint8_t{0x01};
    }
    // Locked: bit 0 clear and the type in bits 5-4, e.g. type 3 gives 0x30.
    return static_cast<std::uint8_t>(std::min(m_options.macrovision, 3u) << 4);
}

}  // namespace kv::emu
