/*
 * Holds the table of settings-file keys (section, name, default, whether an import reads it, and
 * the accepted range) and moves a record between that table and a file. ReadIniFile checks every
 * imported key into a copy and replaces the caller's record only when all pass; WriteIniFile
 * writes every key, imported or not. RecordedState is the single process-wide record the page
 * functions fill, and EditNumber turns edit-box text into the numbers recorded.
 */
#include "proppage/IniSettings.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/files/Profile.h"
#include "platform/files/UserPaths.h"

namespace kv::proppage {

namespace {

// Used as a range's ends, kAny and kAll let a key accept any LONG value.
constexpr LONG kAny = std::numeric_limits<LONG>::min();
constexpr LONG kAll = std::numeric_limits<LONG>::max();

using S = IniSection;

// Keep in the order of IniKeyId.
constexpr IniKey kKeys[] = {
    {S::VideoDevice, "ScaleType", 0, true, 0, 2},
    {S::VideoDevice, "MirrorVertical", 0, true, 0, 1},
    {S::VideoDevice, "MirrorHorizontal", 0, true, 0, 1},
    {S::VideoDevice, "CropXPosition", 0, true, kAny, kAll},
    {S::VideoDevice, "CropYPosition", 0, true, kAny, kAll},
    {S::VideoDevice, "CropHorizontalWidth", 0, true, kAny, kAll},
    {S::VideoDevice, "CropVerticalHeight", 0, true, kAny, kAll},
    {S::VideoDevice, "AudioVolumeHdmi", 128, true, 0, 255},
    {S::VideoDevice, "AudioVolumeLinein", 128, true, 0, 255},
    {S::VideoDevice, "DataTransferPipe", 0, true, 0, 2},
    {S::VideoDevice, "VbiLinesSupport", 0, true, 0, 1},
    {S::VideoDevice, "VbiLines", 0, true, kAny, kAll},
    {S::HardwareReceiver, "HdmiDviEQ", 1, true, 0, 2},
    {S::HardwareReceiver, "HdmiDviBandwidth", 1, true, 0, 5},
    {S::HardwareReceiver, "VideoOffsetX", 0, false, kAny, kAll},
    {S::HardwareReceiver, "VideoOffsetY", 0, false, kAny, kAll},
    {S::HardwareReceiver, "CustomizedHdmiDvi", 0, true, 0, 1},
    {S::HardwareReceiver, "CustomizedHdmiDviNum", 0, true, 0, 9},
    {S::HardwareReceiver, "CustomizedActivePixelHorizontal", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedActivePixelVertical", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedFrontPorchHorizontal", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedFrontPorchVertical", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedSyncWidthHorizontal", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedSyncWidthVertical", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedTotalPixelsHorizontal", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedTotalPixelsVertical", 0, true, kAny, kAll},
    {S::HardwareReceiver, "CustomizedPolarityHorizontal", 0, true, 0, 1},
    {S::HardwareReceiver, "CustomizedPolarityVertical", 0, true, 0, 1},
    {S::HardwareReceiver, "CustomizedRefreshRate", 0, true, kAny, kAll},
    {S::HardwareReceiver, "OutputColorRange", 0, true, 0, 2},
    {S::HardwareReceiver, "AutoPhase", 0, true, 0, 1},
    {S::HardwareReceiver, "AutoPhaseValue", 40, true, 0, 63},
    {S::HardwareReceiver, "VideoSourceMedical", 0, false, kAny, kAll},
    {S::HardwareReceiver, "HotPlug", 0, false, kAny, kAll},
    {S::HardwareReceiver, "HVSyncDelay", 0, false, kAny, kAll},
    {S::AdvancedDriver, "AutoResolutionScaling", 0, true, 0, 1},
    {S::AdvancedDriver, "FrameRateAdjustment", 0, true, 0, 1},
    {S::AdvancedDriver, "SingleResolutionOutput", 0, true, 0, 1},
    {S::AdvancedDriver, "CustomizedResolutionOutput", 0, true, 0, 1},
    {S::AdvancedDriver, "CustomizedResolutionOutputWidth", 1920, true, kAny, kAll},
    {S::AdvancedDriver, "CustomizedResolutionOutputHeight", 1080, true, kAny, kAll},
    {S::AdvancedDriver, "MaximalResolutionSupport", 0, true, 0, 1},
    {S::AdvancedDriver, "MaximalResolutionSupportWidth", 0, true, kAny, kAll},
    {S::AdvancedDriver, "MaximalResolutionSupportHeight", 0, true, kAny, kAll},
    {S::AdvancedDriver, "BlackingBoundaryRemoved", 0, true, 0, 1},
    {S::AdvancedDriver, "720PixelsOutput", 0, true, 0, 1},
    {S::AdvancedDriver, "SkypeSupport", 0, true, 0, 1},
    {S::AdvancedDriver, "EnableDirectDMA", 0, true, 0, 1},
    {S::AdvancedDriver, "EnableH264SubEncoder", 0, true, 0, 1},
    {S::AdvancedDriver, "EnableNativeYuv422Capture", 0, true, 0, 1},
    {S::AdvancedDriver, "AudioBufferSizeAdjustment", 0, true, 0, 1},
    {S::AdvancedDriver, "AudioBufferSizeAdjustmentValue", 8192, true, kAny, kAll},
    {S::AdvancedDriver, "PrintDebugInfo", 0, true, 0, 1},
    {S::AdvancedDriver, "Rgb24Rgb32ColorRange", 0, true, 0, 1},
    {S::AdvancedEncoder, "PostResolutionWidth", 1920, true, kAny, kAll},
    {S::AdvancedEncoder, "PostResolutionHeight", 1080, true, kAny, kAll},
    {S::AdvancedEncoder, "PostSkipFramerate", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "PostAverageFramerate", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "Profile", 2, true, 0, 2},
    {S::AdvancedEncoder, "Level", 41, true, kAny, kAll},
    {S::AdvancedEncoder, "Bframes", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "Entropy", 1, true, 0, 1},
    {S::AdvancedEncoder, "OutputMode", 0, true, 0, 2},
    {S::AdvancedEncoder, "OutputQuality", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputBitrate", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputMaxBitrate", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputMinBitrate", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputGOP", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputAspectRatioX", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OutputAspectRatioY", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "ForceKeyFrame", 0, true, 0, 1},
    {S::AdvancedEncoder, "CroppingAreaX", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "CroppingAreaY", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "CroppingAreaW", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "CroppingAreaH", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OsdFunction", 0, true, 0, 1},
    {S::AdvancedEncoder, "OsdPictureI", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OsdPictureX", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OsdPictureY", 0, true, kAny, kAll},
    {S::AdvancedEncoder, "OsdPictureTrans", 1, true, kAny, kAll},
    {S::AdvancedEncoder, "OsdPicturePath", 0, true, kAny, kAll},
};
// Catches a table with too many or too few rows, not rows out of order.
static_assert(std::size(kKeys) == kIniKeyCount);

// Given as the default of a lookup: no value in a text file can hold it, so it marks a missing key.
constexpr char16_t kMissing[] = u"\x01";

// Accepts one optional leading '+', then what from_chars reads in base 10 with an optional '-';
// the whole text must be consumed and fit in LONG. "+12" gives 12, while "12 ", "1.5", "" and
// "3000000000" fail and leave value untouched.
bool ParseDecimal(std::string_view text, LONG& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        parsed < std::numeric_limits<LONG>::min() || parsed > std::numeric_limits<LONG>::max()) {
        return false;
    }
    value = static_cast<LONG>(parsed);
    return true;
}

// Texts over 40 characters are cut to 40 and end in "..." so an error message stays short.
std::string Quoted(const std::string& text) {
    constexpr size_t kShown = 40;
    return "\"" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "\"";
}

}  // namespace

// A value outside the four sections gives "?".
const char* SectionName(IniSection section) {
    switch (section) {
        case S::VideoDevice:
            return "VideoDevice";
        case S::HardwareReceiver:
            return "HardwareReceiver";
        case S::AdvancedDriver:
            return "AdvancedDriver";
        case S::AdvancedEncoder:
            return "AdvancedEncoder";
    }
    return "?";
}

std::span<const IniKey> IniKeyTable() {
    return kKeys;
}

// A function-local static: created on first call and the same object for every caller.
IniRecord& RecordedState() {
    static IniRecord state;
    return state;
}

// Skips leading spaces and tabs, then parses only a sign and the digits after it: "  42px" gives
// 42, while "abc", "-" or a number beyond LONG gives 0.
LONG EditNumber(const std::string& text) {
    std::string_view view(text);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) {
        view.remove_prefix(1);
    }
    size_t digits = (!view.empty() && (view.front() == '-' || view.front() == '+')) ? 1 : 0;
    while (digits < view.size() && view[digits] >= '0' && view[digits] <= '9') {
        ++digits;
    }
    LONG value = 0;
    return ParseDecimal(view.substr(0, digits), value) ? value : 0;
}

// The file is inspected before any key is read; a failure there is reported with the inspector's
// wording after the path.
bool ReadIniFile(const std::string& path, IniRecord& record, std::string& error) {
    const std::u16string file = kv::files::Widen(path);
    std::string problem;
    if (!kv::files::InspectProfileFile(file, problem)) {
        error = "INI file " + path + " " + problem;
        return false;
    }
    // Keys are read into a copy so a failed read leaves the caller's record unchanged; keys not
    // imported keep the caller's values.
    IniRecord read = record;
    // One character more than any accepted value, to tell a value that was cut from one that fits.
    WCHAR buffer[kIniMaxPathLength + 2];
    for (size_t i = 0; i < kIniKeyCount; ++i) {
        const IniKey& key = kKeys[i];
        if (!key.imported) {
            continue;
        }
        const std::u16string section = kv::files::Widen(SectionName(key.section));
        const std::u16string name = kv::files::Widen(key.name);
        // kMissing as the default tells an absent key apart from one present with an empty value,
        // which comes back as length 0.
        const DWORD length = GetPrivateProfileStringW(section.c_str(), name.c_str(), kMissing, buffer,
                                                      static_cast<DWORD>(std::size(buffer)), file.c_str());
        const std::u16string_view value(buffer, length);
        const std::string where = "[" + std::string(SectionName(key.section)) + "] " + key.name;
        // An absent key takes the table's default, or an empty path, rather than keeping the
        // record's value.
        if (value == kMissing) {
            if (i == kIniOsdPicturePath) {
                read.osdPicturePath.clear();
            } else {
                read.values[i] = key.defaultValue;
            }
            continue;
        }
        // A cut value comes back with the buffer size minus 1 as its length, so this fires for any
        // value of kIniMaxPathLength + 1 characters or more.
        if (length + 1 >= std::size(buffer)) {
            error = "INI file " + path + ": " + where + " is longer than " +
                    std::to_string(kIniMaxPathLength) + " characters";
            return false;
        }
        const std::string text = kv::files::Narrow(value);
        // The picture path is taken as text with no number or range check; its table row only
        // supplies the section and name.
        if (i == kIniOsdPicturePath) {
            read.osdPicturePath = text;
            continue;
        }
        LONG number = 0;
        // A value must be plain decimal: "0x10" or "1.5" stops the whole read.
        if (!ParseDecimal(text, number)) {
            error = "INI file " + path + ": " + where + " = " + Quoted(text) + " is not a decimal number";
            return false;
        }
        // AutoPhaseValue = 64, for example, fails against its range of 0 to 63.
        if (number < key.min || number > key.max) {
            error = "INI file " + path + ": " + where + " = " + text + " is outside " +
                    std::to_string(key.min) + " to " + std::to_string(key.max);
            return false;
        }
        read.values[i] = number;
    }
    // Reached only when every imported key passed.
    record = read;
    return true;
}

// Writes keys in table order, numbers as decimal text and the path as stored; the first failed
// write returns at once, leaving keys already written in the file.
bool WriteIniFile(const std::string& path, const IniRecord& record, std::string& error) {
    const std::u16string file = kv::files::Widen(path);
    for (size_t i = 0; i < kIniKeyCount; ++i) {
        const IniKey& key = kKeys[i];
        const std::u16string section = kv::files::Widen(SectionName(key.section));
        const std::u16string name = kv::files::Widen(key.name);
        const std::u16string value = kv::files::Widen(
            i == kIniOsdPicturePath ? record.osdPicturePath : std::to_string(record.values[i]));
        if (!WritePrivateProfileStringW(section.c_str(), name.c_str(), value.c_str(), file.c_str())) {
            error =
                "INI file " + path + " cannot be written (" + SectionName(key.section) + " " + key.name + ")";
            return false;
        }
    }
    return true;
}

}  // namespace kv::proppage
