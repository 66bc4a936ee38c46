// The string tables of the pages: every caption in English, simplified and traditional Chinese.
#pragma once

#include <span>

#include "proppage/PageModel.h"

namespace kv::proppage {

enum class Language : ULONG { English = 0, SimplifiedChinese = 2052, TraditionalChinese = 1028 };

// Selector index (item 19) <-> language: 1 simplified, 2 traditional, anything else English.
Language LanguageOfIndex(ULONG index);
int IndexOfLanguage(Language language);

struct CaptionRow {
    int id;
    const char* english;
    const char* simplified;  // null: the page keeps its caption in that language
    const char* traditional;
};

std::span<const CaptionRow> ContainerCaptions();
std::span<const CaptionRow> DriverCaptions();
std::span<const CaptionRow> EncoderCaptions();

const char* CaptionOf(const CaptionRow& row, Language language);
// Re-labels every control of `dialog` that `rows` names.
void ApplyCaptions(Dialog& dialog, std::span<const CaptionRow> rows, Language language);

// Ids of the static labels the status panel and the encoder page carry beside their values.
enum LabelId : int {
    kLabelDriverVersion = 19401,
    kLabelCardInfo,
    kLabelStreamInfo,
    kLabelSignalStatus,
    kLabelColorimetry,
    kLabelColorRange,
    kLabelDebugInfo,
    kLabelIni,
    kLabelFormat = 19501,
    kLabelPostResolution,
    kLabelPostSkip,
    kLabelPostAverage,
    kLabelProfile,
    kLabelLevel,
    kLabelBFrames,
    kLabelEntropy,
    kLabelOutputMode,
    kLabelQuality,
    kLabelBitrate,
    kLabelMaxBitrate,
    kLabelMinBitrate,
    kLabelGop,
    kLabelAspect,
    kLabelKeyFrame,
    kLabelCropping,
    kLabelOsdFunction,
    kLabelOsdPicture,
    kLabelPicturePath,
};

}  // namespace kv::proppage
