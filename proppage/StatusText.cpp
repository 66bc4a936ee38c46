/*
 * Builds the text lines of a status panel from the device items in StatusItems, each starting with
 * ": ". Device-key tests choose extra parts: a firmware version for some keys, and four preview
 * video values instead of one for encoder keys. The signal line falls back to a lock or loss word
 * unless the resolution, frame rate and lock are all present, the same test SignalDetailed makes.
 */
#include "proppage/StatusText.h"

#include <cstdarg>
#include <cstdio>

namespace kv::proppage {

namespace {

// A line of at most 255 characters, like the buffer the panel formats into.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    // vsnprintf cuts longer output to 255 characters and always adds the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Exact match against four keys; no bits are masked here.
bool HasFirmwareLine(ULONG key) {
    return key == 0x7E33004F || key == 0x7E33005E || key == 0x7E330074 || key == 0x7E330076;
}

}  // namespace

bool HasEncoder(ULONG deviceKey) {
    // Clearing bits 12-15 lets keys that differ only there match, e.g. 0x7E32F557 becomes
    // 0x7E320557; the third key is compared unmasked.
    const ULONG masked = deviceKey & ~0xF000U;
    return masked == 0x7E320557 || masked == 0x7E320558 || deviceKey == 0x00071CFA;
}

std::string DriverVersionText(const StatusItems& items) {
    if (HasFirmwareLine(items.deviceKey)) {
        // One byte per part, high byte first: 0x01020304 shows as 1.2.3.4.
        const ULONG f = items.firmware;
        return Format(": 1.1.0.202.0, FIRMWARE : %d.%d.%d.%d, 2023.10.04", static_cast<int>(f >> 24),
                      static_cast<int>((f >> 16) & 0xFF), static_cast<int>((f >> 8) & 0xFF),
                      static_cast<int>(f & 0xFF));
    }
    return ": 1.1.0.202.0, 2023.10.04";
}

std::string CardInfoText(const StatusItems& items) {
    return Format(": SN%08X, BN%08X, MN%08X", items.deviceKey, items.busNumber, items.masterNumber);
}

std::string StreamInfoText(const StatusItems& items) {
    const auto* pv = items.previewVideo;
    // Encoder keys show all four preview video values; other keys show only the first.
    if (HasEncoder(items.deviceKey)) {
        return Format(": PV%08d, %08d, %08d, %08d, PA%08d, EV%08d", static_cast<int>(pv[0]),
                      static_cast<int>(pv[1]), static_cast<int>(pv[2]), static_cast<int>(pv[3]),
                      static_cast<int>(items.previewAudio), static_cast<int>(items.encoderVideo));
    }
    return Format(": PV%08d, PA%08d, EV%08d", static_cast<int>(pv[0]), static_cast<int>(items.previewAudio),
                  static_cast<int>(items.encoderVideo));
}

bool SignalDetailed(const StatusItems& items) {
    // Equivalent to the full-format test in SignalStatusText; the doubling there for interlaced
    // signals cannot turn a nonzero height into zero or back.
    const ULONG height = items.resolution & 0xFFFF;
    return items.resolution > 0xFFFF && height != 0 && items.frameRate != 0 && items.locked != 0;
}

std::string SignalStatusText(const StatusItems& items) {
    // Width sits in the high 16 bits and height in the low 16, e.g. 0x07800438 gives 1920 X 1080.
    const ULONG width = items.resolution >> 16;
    ULONG height = items.resolution & 0xFFFF;
    if (items.interlaced != 0) {
        // An interlaced height of 540 is shown as 1080 with 'I'.
        height *= 2;
    }
    // Without width, height or rate, only the lock flag picks the word.
    if (items.resolution <= 0xFFFF || height == 0 || items.frameRate == 0) {
        return items.locked != 0 ? ": SIGNAL LOCK" : ": SIGNAL LOSS";
    }
    if (items.locked == 0) {
        return ": SIGNAL LOSS";
    }
    double rate = items.frameRate;
    double outputRate = items.outputFrameRate;
    if (items.fractionalRate == 1) {
        // Both rates are scaled by 1000/1001, e.g. 60 shows as 59.94.
        rate = rate * 1000.0 / 1001.0;
        outputRate = outputRate * 1000.0 / 1001.0;
    }
    return Format(": %d X %d%c @ %2.2fFPS (%2.2fFPS), 2CH X 16BITS @ %dHZ (%s)", static_cast<int>(width),
                  static_cast<int>(height), items.interlaced != 0 ? 'I' : 'P', rate, outputRate,
                  static_cast<int>(items.audioRate), items.hdcp == 1 ? "HDCP" : "NORMAL");
}

std::string ColorimetryText(ULONG value) {
    static const char* const kNames[] = {"UNKNOWN", "BT601", "BT709", "BT2020"};
    // Values of 4 and above fall back to "UNKNOWN" instead of reading past the table.
    return std::string(": ") + (value < 4 ? kNames[value] : "UNKNOWN");
}

std::string ColorRangeText(ULONG value) {
    static const char* const kNames[] = {"UNKNOWN", "LIMITED ( 16 ~ 235 )", "FULL ( 0 ~ 255 )"};
    return std::string(": ") + (value < 3 ? kNames[value] : "UNKNOWN");
}

std::string DebugInfoText(ULONG value) {
    return Format(": 0x%08X", value);
}

}  // namespace kv::proppage
