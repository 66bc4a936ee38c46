// The pages' settings file: the key table (four sections, keys in export order, import defaults
// and the values each key may take), the module-wide recorded state the pages' timers fill, and
// reading and writing that state through the platform's profile-string calls.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/kernel/NtTypes.h"

namespace kv::proppage {

enum class IniSection { VideoDevice, HardwareReceiver, AdvancedDriver, AdvancedEncoder };
const char* SectionName(IniSection section);

// Keys in the order of the export.
enum IniKeyId : size_t {
    // VideoDevice
    kIniScaleType,
    kIniMirrorVertical,
    kIniMirrorHorizontal,
    kIniCropXPosition,
    kIniCropYPosition,
    kIniCropHorizontalWidth,
    kIniCropVerticalHeight,
    kIniAudioVolumeHdmi,
    kIniAudioVolumeLinein,
    kIniDataTransferPipe,
    kIniVbiLinesSupport,
    kIniVbiLines,
    // HardwareReceiver
    kIniHdmiDviEQ,
    kIniHdmiDviBandwidth,
    kIniVideoOffsetX,
    kIniVideoOffsetY,
    kIniCustomizedHdmiDvi,
    kIniCustomizedHdmiDviNum,
    kIniCustomizedActivePixelHorizontal,
    kIniCustomizedActivePixelVertical,
    kIniCustomizedFrontPorchHorizontal,
    kIniCustomizedFrontPorchVertical,
    kIniCustomizedSyncWidthHorizontal,
    kIniCustomizedSyncWidthVertical,
    kIniCustomizedTotalPixelsHorizontal,
    kIniCustomizedTotalPixelsVertical,
    kIniCustomizedPolarityHorizontal,
    kIniCustomizedPolarityVertical,
    kIniCustomizedRefreshRate,
    kIniOutputColorRange,
    kIniAutoPhase,
    kIniAutoPhaseValue,
    kIniVideoSourceMedical,
    kIniHotPlug,
    kIniHVSyncDelay,
    // AdvancedDriver
    kIniAutoResolutionScaling,
    kIniFrameRateAdjustment,
    kIniSingleResolutionOutput,
    kIniCustomizedResolutionOutput,
    kIniCustomizedResolutionOutputWidth,
    kIniCustomizedResolutionOutputHeight,
    kIniMaximalResolutionSupport,
    kIniMaximalResolutionSupportWidth,
    kIniMaximalResolutionSupportHeight,
    kIniBlackingBoundaryRemoved,
    kIni720PixelsOutput,
    kIniSkypeSupport,
    kIniEnableDirectDMA,
    kIniEnableH264SubEncoder,
    kIniEnableNativeYuv422Capture,
    kIniAudioBufferSizeAdjustment,
    kIniAudioBufferSizeAdjustmentValue,
    kIniPrintDebugInfo,
    kIniRgb24Rgb32ColorRange,
    // AdvancedEncoder
    kIniPostResolutionWidth,
    kIniPostResolutionHeight,
    kIniPostSkipFramerate,
    kIniPostAverageFramerate,
    kIniProfile,
    kIniLevel,
    kIniBframes,
    kIniEntropy,
    kIniOutputMode,
    kIniOutputQuality,
    kIniOutputBitrate,
    kIniOutputMaxBitrate,
    kIniOutputMinBitrate,
    kIniOutputGOP,
    kIniOutputAspectRatioX,
    kIniOutputAspectRatioY,
    kIniForceKeyFrame,
    kIniCroppingAreaX,
    kIniCroppingAreaY,
    kIniCroppingAreaW,
    kIniCroppingAreaH,
    kIniOsdFunction,
    kIniOsdPictureI,
    kIniOsdPictureX,
    kIniOsdPictureY,
    kIniOsdPictureTrans,
    kIniOsdPicturePath,  // the one text key
    kIniKeyCount,
};

struct IniKey {
    IniSection section;
    const char* name;
    LONG defaultValue;
    bool imported;  // false: exported only, an import does not read it
    LONG min;       // the values an import accepts
    LONG max;
};

std::span<const IniKey> IniKeyTable();

// The longest OsdPicturePath kept (a path buffer of 260 with its terminator).
inline constexpr size_t kIniMaxPathLength = 259;

struct IniRecord {
    std::array<LONG, kIniKeyCount> values{};
    std::string osdPicturePath;

    LONG& operator[](IniKeyId key) { return values[key]; }
    LONG operator[](IniKeyId key) const { return values[key]; }
};

// The module-wide recorded state: zero at load, filled by the pages' timers and by imports.
IniRecord& RecordedState();

// Reads `path` into `record`: every imported key, its default when missing. The file is checked
// first and every value in it (a decimal number in the key's range, a path that fits); on any
// problem `record` is left as it was and false is returned with a sentence naming the problem.
bool ReadIniFile(const std::string& path, IniRecord& record, std::string& error);
// Writes every key of the table, in table order. False with a sentence when a write failed.
bool WriteIniFile(const std::string& path, const IniRecord& record, std::string& error);

// An edit's text as the page records it: the decimal number it starts with, 0 when none.
LONG EditNumber(const std::string& text);

}  // namespace kv::proppage
