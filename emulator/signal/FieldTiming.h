// When the fields of an analog video signal start, in bus time: microframes of 125 us of the
// platform clock since it started. 525-line signals run at 60000/1001 fields per second (a field
// every 133.47 microframes), 625-line signals at 50 (every 160). Fields are numbered from the
// clock's start; field f is field f % 2 (0 first, 1 second) of frame f / 2.
#pragma once

#include <cstdint>

namespace kv::emu {

enum class LineStandard { Lines525, Lines625 };

inline constexpr std::uint64_t kMicroframesPerSecond = 8000;

constexpr std::uint64_t FieldStart(LineStandard lines, std::uint64_t field) {
    return lines == LineStandard::Lines625 ? field * 160 : field * 8008 / 60;
}

// The field under way at `microframe`.
constexpr std::uint64_t FieldAt(LineStandard lines, std::uint64_t microframe) {
    if (lines == LineStandard::Lines625) {
        return microframe / 160;
    }
    // The largest f with f * 8008 / 60 <= microframe.
    return (60 * (microframe + 1) + 8007) / 8008 - 1;
}

// The field that starts a second of platform time: the first to start at or after it.
constexpr bool FieldStartsSecond(LineStandard lines, std::uint64_t field) {
    if (field == 0) {
        return true;
    }
    return FieldStart(lines, field) / kMicroframesPerSecond !=
           (FieldStart(lines, field - 1)) / kMicroframesPerSecond;
}

// The frame that marks a second with its white first line: the one holding the field that starts it.
constexpr bool IsFlashFrame(LineStandard lines, std::uint64_t frame) {
    return FieldStartsSecond(lines, 2 * frame) || FieldStartsSecond(lines, 2 * frame + 1);
}

// Lines of one field: the VBI lines a capture may include (525: field lines 10-21, 625: 6-23),
// then the active picture.
constexpr unsigned VbiLineCount(LineStandard lines) {
    return lines == LineStandard::Lines625 ? 18 : 12;
}
constexpr unsigned FirstVbiLine(LineStandard lines) {
    return lines == LineStandard::Lines625 ? 6 : 10;
}
constexpr unsigned ActiveLineCount(LineStandard lines) {
    return lines == LineStandard::Lines625 ? 288 : 240;
}

}  // namespace kv::emu
