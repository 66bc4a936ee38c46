// The analog video signal at the board's three video connectors, as the chips behind the bridge
// see it: per connector a test pattern or nothing (no cable), one line standard shared by every
// source, and the copy protection they carry (Macrovision type, CGMS-A copy bits). It answers the
// chips' status registers from how they are programmed, and may be changed at any time from any
// thread: a cable pulled, another source plugged in.
//
// Decoder (status registers of VideoDecoder.h):
//   Input select: register 0x02 bits 3-2 pick the connector (0x40 and 0x54 as written for
//   composite and S-video pick 0 and 1, 0x44 picks 1 for the second camera of split mode, 0x48
//   picks 2; 0x4C picks none). Standard class: register 0x1C, codes 0x08, 0x0B, 0x0C and 0x0F are
//   the 525-line standards, 0x09, 0x0A and 0x0D the 625-line ones.
//   0x01: 0x80 without a signal at the selected connector. With one: bit 6 (horizontal lock), bit
//   0 set for a 625-line signal, and bits 5 and 3 (colour and vertical lock) only when the signal's
//   line standard is the programmed class: 0x68 locked at 525 lines, 0x69 at 625.
//   0x30: locked: 0x1C, 0x1F or 0x1E for Macrovision types 1, 2, 3, else 0x00.
//   0x53: bit 7 set while no CGMS-A word is received (not locked); 0x54: 0xC0 when locked and the
//   copy bits are set, else 0x00.
// PL4460 (page 2 register 0x3A): bit 0 clear when locked, bits 5-4 the Macrovision type while
// locked. The PL4460's connector is chosen by the board's mux (Pl4460::Connector); its class by
// the field height in page 3 registers 0x10-0x11 (240 lines: 525, 288 lines: 625).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board/Pl4460.h"
#include "emulator/board/VideoDecoder.h"
#include "emulator/signal/FieldTiming.h"
#include "emulator/signal/Picture.h"
#include "emulator/signal/VbiLines.h"

namespace kv::emu {

inline constexpr std::size_t kVideoConnectors = 3;

struct SignalStandard {
    const char* name;  // "NTSC-M", "PAL-B", ...
    LineStandard lines;
};

struct SignalOptions {
    // Per connector (0 composite, 1 S-video, 2 the third input): a pattern, or nothing plugged.
    std::array<std::optional<TestPattern>, kVideoConnectors> inputs = {TestPattern::Lines, TestPattern::Ramp,
                                                                       std::nullopt};
    SignalStandard standard = {"NTSC-M", LineStandard::Lines525};
    unsigned macrovision = 0;                   // 0 none, 1-3 the protection type
    bool cgms = false;                          // CGMS-A copy bits set
    std::string captions{kDefaultCaptionText};  // the closed-caption text of line 21
};

// Every standard the sources can send, by name.
const std::vector<SignalStandard>& SignalStandards();
const char* TestPatternName(TestPattern pattern);

// Option texts: "N=PATTERN" or "N=none" (N 0-2; lines, bars, ramp, checker, gray as Picture.h
// draws them); a standard name (case does not matter; "NTSC",
// "PAL" and "SECAM" stand for NTSC-M, PAL-B and SECAM-B); a Macrovision type 0-3; CGMS-A 0 or 1; a caption
// text (printable ASCII, up to 32 characters). Each applies to `options` and is false with `error` set when
// the text does not fit.
bool ParseSignalInput(std::string_view text, SignalOptions& options, std::string& error);
bool ParseSignalStandard(std::string_view text, SignalOptions& options, std::string& error);
bool ParseMacrovision(std::string_view text, SignalOptions& options, std::string& error);
bool ParseCgms(std::string_view text, SignalOptions& options, std::string& error);
bool ParseCaptions(std::string_view text, SignalOptions& options, std::string& error);

class InputSignal final : public DecoderSignalModel, public Pl4460SignalModel {
  public:
    explicit InputSignal(SignalOptions options = {});

    void SetInput(std::size_t connector, std::optional<TestPattern> pattern);
    void SetStandard(SignalStandard standard);
    void SetMacrovision(unsigned type);
    void SetCgms(bool copyBits);
    void SetCaptions(std::string text);
    SignalOptions Options() const;
    // What a chip set to `lines` at `connector` receives: the pattern when it locks, else nothing
    // (no cable, or another line standard), so that it free-runs.
    std::optional<TestPattern> LockedPattern(std::optional<std::size_t> connector,
                                             std::optional<LineStandard> lines) const;
    static std::optional<LineStandard> DecoderClass(std::uint8_t standardCode);
    static std::optional<LineStandard> Pl4460Class(const Pl4460& chip);

    // The connector a decoder programmed as `programmed` shows; nothing for an unused select.
    static std::optional<std::size_t> DecoderConnector(const DecoderRegisters& programmed);

    std::optional<std::uint8_t> StatusRegister(std::uint8_t reg, const DecoderRegisters& programmed) override;
    std::optional<std::uint8_t> StatusRegister(const Pl4460& chip) override;

  private:
    // Whether a signal is at `connector`, and whether the chip programmed for `lines` locks to it.
    struct Seen {
        bool present = false;
        bool locked = false;
    };
    Seen SeenAt(std::optional<std::size_t> connector, std::optional<LineStandard> lines) const;

    mutable std::mutex m_lock;
    SignalOptions m_options;
};

}  // namespace kv::emu
