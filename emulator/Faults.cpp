/*
 * Maps fault names to kinds with their value rules, and keeps the armed faults of one device.
 * ParseFault finds the name in kFaults, uses the entry's minimum as the value when none is given,
 * and range-checks a given one. FaultState::Arm routes each kind into a countdown, the
 * alternate-setting cap or the StreamFaults block. OnControlRequest ticks both countdowns once per
 * control request.
 */
#include "emulator/Faults.h"

#include <charconv>

namespace kv::emu {

namespace {

// `minimum` is also the default when "=N" is left off. Flag faults have minimum and maximum 1, so
// "iso-odd=2" is refused while "iso-odd=1" is accepted.
struct FaultEntry {
    FaultKind kind;
    const char* name;
    bool valueRequired;
    unsigned minimum;
    unsigned maximum;
};

// Each FaultKind has exactly one entry. The table order is the search order for both ParseFault
// and FaultName.
constexpr FaultEntry kFaults[] = {
    {FaultKind::ControlTimeout, "control-timeout", false, 1, 0xFFFFFFFFu},
    {FaultKind::ControlStall, "control-stall", false, 1, 0xFFFFFFFFu},
    {FaultKind::MaxAlternateSetting, "max-alt", true, 0, 0xFF},
    {FaultKind::I2cBusy, "i2c-busy", false, 1, 1},
    {FaultKind::I2cNoAcknowledge, "i2c-nak", true, 0, 0xFF},
    {FaultKind::IsoDrop, "iso-drop", true, 1, 100},
    {FaultKind::IsoShort, "iso-short", true, 1, 100},
    {FaultKind::IsoOdd, "iso-odd", false, 1, 1},
    {FaultKind::IsoError, "iso-error", true, 1, 100},
    {FaultKind::StallAfter, "stall-after", true, 1, 0xFFFFFFFFu},
    {FaultKind::UnplugAfter, "unplug-after", true, 0, 86400},
    {FaultKind::NoAudioMarker, "no-audio-marker", false, 1, 1},
    {FaultKind::FieldJitter, "field-jitter", false, 1, 1},
};

// Hexadecimal only when at least one character follows "0x"; a bare "0x" stays decimal and fails
// at the 'x'. For example, "0x1F" gives 31, and values past the range of unsigned fail through
// from_chars' error.
std::optional<unsigned> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Counts down once per call and fires exactly once, on reaching zero, then disarms. With a
// countdown of 3, calls 1 and 2 return false and call 3 returns true. Values from ParseFault are
// at least 1.
bool Fire(std::optional<unsigned>& countdown) {
    if (!countdown.has_value()) {
        return false;
    }
    if (--*countdown == 0) {
        countdown.reset();
        return true;
    }
    return false;
}

}  // namespace

// The name is the text before the first '=', or the whole text when there is none.
std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const FaultEntry& entry : kFaults) {
        if (name != entry.name) {
            continue;
        }
        Fault fault{entry.kind, entry.minimum};
        if (equals == std::string_view::npos) {
            if (entry.valueRequired) {
                error = std::string("fault '") + entry.name + "' needs a value (" + entry.name + "=N)";
                return std::nullopt;
            }
            return fault;
        }
        const std::optional<unsigned> value = ParseNumber(text.substr(equals + 1));
        // A value that does not parse or lies outside the entry's range is refused, with the range
        // quoted in `error`.
        if (!value.has_value() || *value < entry.minimum || *value > entry.maximum) {
            error = "bad value in fault '" + std::string(text) + "' (" + std::to_string(entry.minimum) +
                    " to " + std::to_string(entry.maximum) + ")";
            return std::nullopt;
        }
        fault.value = *value;
        return fault;
    }
    // Reached only when no table entry matches the name.
    error =
        "unknown fault '" + std::string(name) +
        "' (control-timeout[=N], control-stall[=N], max-alt=N, i2c-busy, i2c-nak=ADDR, iso-drop=P, "
        "iso-short=P, iso-odd, iso-error=P, stall-after=N, unplug-after=S, no-audio-marker, field-jitter)";
    return std::nullopt;
}

// UsbDevice forwards these two kinds to its vendor handler instead of arming them itself.
bool IsBoardFault(FaultKind kind) {
    return kind == FaultKind::I2cBusy || kind == FaultKind::I2cNoAcknowledge;
}

const char* FaultName(FaultKind kind) {
    for (const FaultEntry& entry : kFaults) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

// Arming a kind again overwrites its earlier value; a counted fault restarts its countdown from
// the next request.
void FaultState::Arm(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::ControlTimeout:
            m_timeoutCountdown = fault.value;
            break;
        case FaultKind::ControlStall:
            m_stallCountdown = fault.value;
            break;
        case FaultKind::MaxAlternateSetting:
            m_maxAlternateSetting = fault.value;
            break;
        case FaultKind::I2cBusy:
        case FaultKind::I2cNoAcknowledge:
            break;  // the board's
        case FaultKind::IsoDrop:
            m_stream.dropPercent = fault.value;
            break;
        case FaultKind::IsoShort:
            m_stream.shortPercent = fault.value;
            break;
        case FaultKind::IsoOdd:
            m_stream.oddPackets = true;
            break;
        case FaultKind::IsoError:
            m_stream.errorPercent = fault.value;
            break;
        case FaultKind::StallAfter:
            m_stream.stallAfterTransfers = fault.value;
            break;
        case FaultKind::UnplugAfter:
            m_stream.unplugAfterSeconds = fault.value;
            break;
        case FaultKind::NoAudioMarker:
            m_stream.noAudioMarker = true;
            break;
        case FaultKind::FieldJitter:
            m_stream.fieldJitter = true;
            break;
    }
}

// Resets countdowns, the alternate-setting cap and every streaming fault together.
void FaultState::Clear() {
    *this = FaultState{};
}

// Both countdowns tick before the result is chosen. A stall landing on the same request as a
// time-out is therefore used up, and the request is never answered.
ControlFate FaultState::OnControlRequest() {
    const bool timeout = Fire(m_timeoutCountdown);
    const bool stall = Fire(m_stallCountdown);
    if (timeout) {
        return ControlFate::NeverAnswer;
    }
    return stall ? ControlFate::Stall : ControlFate::Normal;
}

}  // namespace kv::emu
