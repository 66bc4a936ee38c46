/*
 * Holds the caption tables of the container, driver and encoder pages, one row per control id with
 * English, simplified and traditional Chinese text, plus the mapping between the language
 * selector's index and a Language. ApplyCaptions walks one table, takes each row's text for the
 * chosen language through CaptionOf, and sets it on the matching control of a dialog. Rows for ids
 * the dialog lacks, or with no text in that language, are skipped, so one table can be applied
 * repeatedly as the language changes.
 */
#include "proppage/Captions.h"

namespace kv::proppage {

namespace {

// Rows for the container page: the four tab buttons (ids equal to ContainerPage's kTab constants),
// the status-panel labels and the INI group box. Every row has text in all three languages.
constexpr CaptionRow kContainer[] = {
    {19127, "DEVICE PROPERTY", "设备属性", "裝置屬性"},
    {19136, "RECEIVER PROPERTY", "接收器属性", "接收器屬性"},
    {19146, "DRIVER PROPERTY", "驱动程序属性", "驅動程式屬性"},
    {19147, "ENCODER PROPERTY", "编码器属性", "編碼器屬性"},
    {kLabelDriverVersion, "DRIVER VERSION", "驱动程序版本", "驅動程式版本"},
    {kLabelCardInfo, "CARD INFO", "板卡信息", "板卡資訊"},
    {kLabelStreamInfo, "STREAM INFO", "流信息", "串流資訊"},
    {kLabelSignalStatus, "SIGNAL STATUS", "信号状态", "訊號狀態"},
    {kLabelColorimetry, "SIGNAL COLORIMETRY", "信号色度标准", "訊號色度標準"},
    {kLabelColorRange, "SIGNAL COLORRANGE", "信号色彩范围", "訊號色彩範圍"},
    {kLabelDebugInfo, "SIGNAL DEBUG INFO", "信号调试信息", "訊號除錯資訊"},
    {kLabelIni, "INI FILE", "INI 文件", "INI 檔案"},
};

// The driver page has no simplified-Chinese table: it keeps its captions for that choice.
constexpr CaptionRow kDriver[] = {
    {1113, "AUTO RESOLUTION SCALING && RGB24/32 OUTPUT ( PLS REBOOT )", nullptr,
     "自動解析度縮放 && RGB24/32 輸出 ( 請重新開機 )"},
    {1112, "FRAME RATE ADJUSTMENT", nullptr, "影格率調整"},
    {1111, "SINGLE RESOLUTION OUTPUT ", nullptr, "單一解析度輸出 "},
    {1131, "CUSTOMIZED RESOLUTION OUTPUT", nullptr, "自訂解析度輸出"},
    {1133, "MAXIMAL RESOLUTION SUPPORT ( PLS REBOOT )", nullptr, "最大解析度支援 ( 請重新開機 )"},
    {35010, "BLACKING BOUNDARY REMOVED ", nullptr, "移除黑色邊框 "},
    {35011, "720 PIXELS OUTPUT ", nullptr, "720 像素輸出 "},
    {35012, "SKYPE SUPPORT ( PLS REPLUG )", nullptr, "SKYPE 支援 ( 請重新插拔 )"},
    {35013, "ENABLE DIRECT DMA", nullptr, "啟用直接 DMA"},
    {35014, "ENABLE H.264 SUB ENCODER", nullptr, "啟用 H.264 子編碼器"},
    {35015, "ENABLE NATIVE YUV422 CAPTURE", nullptr, "啟用原生 YUV422 擷取"},
    {1115, "AUDIO BUFFER SIZE ADJUSTMENT", nullptr, "音訊緩衝區大小調整"},
    {19153, "FULL RANGE", nullptr, "完整範圍"},
    {19154, "LIMIT RANGE", nullptr, "限制範圍"},
    {35005, "PRINT DEBUG INFO", nullptr, "列印除錯資訊"},
    {35016, "AUDIO IGNORE PHASE ( SDI )", nullptr, "音訊忽略相位 ( SDI )"},
    {19302, "BRIGHTNESS R :", nullptr, "亮度 R :"},
    {19305, "BRIGHTNESS G :", nullptr, "亮度 G :"},
    {19311, "BRIGHTNESS B :", nullptr, "亮度 B :"},
    {19314, "CONTRAST R :", nullptr, "對比 R :"},
    {19317, "CONTRAST G :", nullptr, "對比 G :"},
    {19320, "CONTRAST B :", nullptr, "對比 B :"},
    {19307, "Default", nullptr, "預設值"},
};

// Every row has all three texts, so switching to either Chinese relabels each listed control that
// the encoder dialog has.
constexpr CaptionRow kEncoder[] = {
    {kLabelFormat, "FORMAT", "格式", "格式"},
    {kLabelPostResolution, "POST RESOLUTION", "输出分辨率", "輸出解析度"},
    {kLabelPostSkip, "POST SKIP FRAMERATE", "输出跳帧率", "輸出跳幀率"},
    {kLabelPostAverage, "POST AVERAGE FRAMERATE", "输出平均帧率", "輸出平均幀率"},
    {kLabelProfile, "PROFILE", "档次", "設定檔"},
    {kLabelLevel, "LEVEL", "级别", "等級"},
    {kLabelBFrames, "BFRAMES", "B 帧数", "B 幀數"},
    {kLabelEntropy, "ENTROPY", "熵编码", "熵編碼"},
    {kLabelOutputMode, "OUTPUT MODE", "输出模式", "輸出模式"},
    {kLabelQuality, "OUTPUT QUALITY", "输出质量", "輸出品質"},
    {kLabelBitrate, "OUTPUT BITRATE", "输出码率", "輸出位元率"},
    {kLabelMaxBitrate, "OUTPUT MAX BITRATE", "最大码率", "最大位元率"},
    {kLabelMinBitrate, "OUTPUT MIN BITRATE", "最小码率", "最小位元率"},
    {kLabelGop, "OUTPUT GOP", "输出 GOP", "輸出 GOP"},
    {kLabelAspect, "ASPECT RATIO", "宽高比", "長寬比"},
    {kLabelKeyFrame, "FORCE KEY FRAME", "强制关键帧", "強制關鍵影格"},
    {19169, "FROCE", "强制", "強制"},
    {kLabelCropping, "CROPPING AREA", "裁剪区域", "裁切區域"},
    {kLabelOsdFunction, "OSD FUNCTION", "OSD 功能", "OSD 功能"},
    {19066, "ENABLE", "启用", "啟用"},
    {19067, "DISABLE", "禁用", "停用"},
    {kLabelOsdPicture, "OSD PICTURE ( I, X, Y, TRANS )", "OSD 图片 ( 序号, X, Y, 透明度 )",
     "OSD 圖片 ( 序號, X, Y, 透明度 )"},
    {kLabelPicturePath, "( PICTURE PATH )", "( 图片路径 )", "( 圖片路徑 )"},
    {19206, "...", "...", "..."},
    {19210, "APPLY", "应用", "套用"},
};

}  // namespace

// Only 1 and 2 pick a Chinese language; 0, 3 or any other value read from the device falls back to
// English.
Language LanguageOfIndex(ULONG index) {
    switch (index) {
        case 1:
            return Language::SimplifiedChinese;
        case 2:
            return Language::TraditionalChinese;
        default:
            return Language::English;
    }
}

// Inverse of LanguageOfIndex for the three enum values, so IndexOfLanguage(LanguageOfIndex(i))
// gives back i for 0 to 2 and 0 for anything else. For example, a stored 7 shows as English, index
// 0.
int IndexOfLanguage(Language language) {
    switch (language) {
        case Language::SimplifiedChinese:
            return 1;
        case Language::TraditionalChinese:
            return 2;
        case Language::English:
            break;
    }
    return 0;
}

// Spans over static constexpr arrays, so they stay valid for the whole program and callers never
// own them.
std::span<const CaptionRow> ContainerCaptions() {
    return kContainer;
}
std::span<const CaptionRow> DriverCaptions() {
    return kDriver;
}
std::span<const CaptionRow> EncoderCaptions() {
    return kEncoder;
}

// Returns the column for `language`, falling back to English for English. The result can be null:
// every simplified entry of the driver table is null.
const char* CaptionOf(const CaptionRow& row, Language language) {
    switch (language) {
        case Language::SimplifiedChinese:
            return row.simplified;
        case Language::TraditionalChinese:
            return row.traditional;
        case Language::English:
            break;
    }
    return row.english;
}

// A null caption leaves that control's current text in place. Switching the driver page to
// simplified Chinese therefore keeps whatever caption it last showed, English or traditional.
void ApplyCaptions(Dialog& dialog, std::span<const CaptionRow> rows, Language language) {
    for (const auto& row : rows) {
        const char* caption = CaptionOf(row, language);
        if (caption) {
            // Find yields null for ids the dialog does not carry; those rows are skipped silently.
            if (Control* control = dialog.Find(row.id)) {
                control->caption = caption;
            }
        }
    }
}

}  // namespace kv::proppage
