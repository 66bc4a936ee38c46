/*
 * Maps the driver and encoder pages' controls to settings-file keys through fixed tables. The
 * Record functions copy the pages' current controls into the shared RecordedState record; the
 * ApplyIni functions set the controls from a record and write the matching driver items through
 * the ItemPort, some only after range checks. Radio groups are stored as the index of the ticked
 * option in table order.
 */
#include "proppage/IniPages.h"

#include <string>

namespace kv::proppage {

namespace {

// One checkbox tied to a settings key and, when item is nonzero, to the driver item that an import
// writes the same value to.
struct BoxKey {
    int id;
    IniKeyId key;
    ULONG item;  // 0: the import only ticks the box
};

constexpr BoxKey kDriverBoxes[] = {
    {1113, kIniAutoResolutionScaling, 220},    {1112, kIniFrameRateAdjustment, 218},
    {1111, kIniSingleResolutionOutput, 0},     {1131, kIniCustomizedResolutionOutput, 0},
    {1133, kIniMaximalResolutionSupport, 0},   {35010, kIniBlackingBoundaryRemoved, 0},
    {35011, kIni720PixelsOutput, 0},           {35012, kIniSkypeSupport, 238},
    {35013, kIniEnableDirectDMA, 0},           {35014, kIniEnableH264SubEncoder, 0},
    {35015, kIniEnableNativeYuv422Capture, 0}, {1115, kIniAudioBufferSizeAdjustment, 0},
    {35005, kIniPrintDebugInfo, 13},
};

struct EditKey {
    int id;
    IniKeyId key;
};

constexpr EditKey kDriverEdits[] = {
    {37020, kIniCustomizedResolutionOutputWidth}, {37021, kIniCustomizedResolutionOutputHeight},
    {37023, kIniMaximalResolutionSupportWidth},   {37024, kIniMaximalResolutionSupportHeight},
    {37027, kIniAudioBufferSizeAdjustmentValue},
};

// The color-range radio pair: the record holds 1 when the limit option is ticked, else 0.
constexpr int kRangeFull = 19153, kRangeLimit = 19154;

constexpr EditKey kEncoderEdits[] = {
    {19019, kIniPostResolutionWidth},
    {19021, kIniPostResolutionHeight},
    {19025, kIniPostSkipFramerate},
    {19027, kIniPostAverageFramerate},
    {19034, kIniLevel},
    {19037, kIniBframes},
    {19047, kIniOutputQuality},
    {19050, kIniOutputBitrate},
    {19053, kIniOutputMaxBitrate},
    {19056, kIniOutputMinBitrate},
    {19059, kIniOutputGOP},
    {19062, kIniOutputAspectRatioX},
    {19022, kIniOutputAspectRatioY},
    {19020, kIniCroppingAreaX},
    {59997, kIniCroppingAreaY},
    {19073, kIniCroppingAreaW},
    {19075, kIniCroppingAreaH},
    {19300, kIniOsdPictureI},
    {19202, kIniOsdPictureX},
    {19203, kIniOsdPictureY},
    {19204, kIniOsdPictureTrans},
};

// Radio groups are recorded by position: in kProfile, control 19031 is index 0 and 19032 index 2.
constexpr int kProfile[] = {19031, 19030, 19032};
constexpr int kEntropy[] = {19040, 19041};
constexpr int kMode[] = {19043, 19044, 19045};
constexpr int kOsdEnable = 19066, kOsdDisable = 19067;
constexpr int kPicturePath = 19205;
constexpr int kQuality = 19047, kQualityApply = 19164, kBitrate = 19050, kBitrateApply = 19165;
constexpr int kRateLimits[] = {19053, 19166, 19056, 19172};

// Returns the position of the first ticked control; with none ticked it returns 0, the same as the
// first option.
template <size_t N>
LONG CheckedIndex(Dialog& d, const int (&ids)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (d.Checked(ids[i])) {
            return static_cast<LONG>(i);
        }
    }
    return 0;
}

// Ticks only the control at index and unticks the others; an index outside the table leaves them
// all unticked.
template <size_t N>
void TickIndex(Dialog& d, const int (&ids)[N], LONG index) {
    for (size_t i = 0; i < N; ++i) {
        d.SetChecked(ids[i], static_cast<LONG>(i) == index);
    }
}

}  // namespace

void RecordDriverPage(Dialog& d) {
    IniRecord& record = RecordedState();
    for (const auto& box : kDriverBoxes) {
        record[box.key] = d.Checked(box.id) ? 1 : 0;
    }
    for (const auto& edit : kDriverEdits) {
        // EditNumber keeps only a leading number, so text such as "720p" records 720 and text
        // without one records 0.
        record[edit.key] = EditNumber(d.Text(edit.id));
    }
    record[kIniRgb24Rgb32ColorRange] = d.Checked(kRangeLimit) ? 1 : 0;
}

void RecordEncoderPage(Dialog& d) {
    IniRecord& record = RecordedState();
    for (const auto& edit : kEncoderEdits) {
        record[edit.key] = EditNumber(d.Text(edit.id));
    }
    record[kIniProfile] = CheckedIndex(d, kProfile);
    record[kIniEntropy] = CheckedIndex(d, kEntropy);
    record[kIniOutputMode] = CheckedIndex(d, kMode);
    // A push button has no check state: the key always records 0.
    record[kIniForceKeyFrame] = 0;
    record[kIniOsdFunction] = d.Checked(kOsdEnable) ? 1 : 0;
    // Cut to kIniMaxPathLength characters, the longest path that ReadIniFile accepts back.
    record.osdPicturePath = d.Text(kPicturePath).substr(0, kIniMaxPathLength);
}

void ApplyIniToDriverPage(Dialog& d, ItemPort& items, const IniRecord& record) {
    for (const auto& box : kDriverBoxes) {
        d.SetChecked(box.id, record[box.key] != 0);
        if (box.item != 0) {
            WriteItem(items, box.item, static_cast<ULONG>(record[box.key]));
        }
    }
    for (const auto& edit : kDriverEdits) {
        // These edits only show the numbers; none of them is written to the driver here.
        d.SetText(edit.id, std::to_string(record[edit.key]));
    }
    const LONG range = record[kIniRgb24Rgb32ColorRange];
    // Any value other than 1 ticks the full-range option, while item 278 still receives the raw
    // value.
    d.CheckRadio({kRangeFull, kRangeLimit}, range == 1 ? kRangeLimit : kRangeFull);
    WriteItem(items, 278, static_cast<ULONG>(range));
}

void ApplyIniToEncoderPage(Dialog& d, ItemPort& items, const IniRecord& record) {
    for (const auto& edit : kEncoderEdits) {
        d.SetText(edit.id, std::to_string(record[edit.key]));
    }
    const LONG width = record[kIniPostResolutionWidth];
    const LONG height = record[kIniPostResolutionHeight];
    // Each half of item 401 has 12 bits: a larger number would spill into the other.
    if (width > 0 && height > 0 && width <= 0xFFF && height <= 0xFFF) {
        // Width goes in the upper 12 bits: 1920 x 1080 writes 1920 * 4096 + 1080 = 7865400. The
        // edits are then refilled from what item 401 reads back, both shown as 0 if either half is
        // 0; sizes failing the check keep the record's text and write nothing.
        WriteItem(items, 401, static_cast<ULONG>(width) * 4096U + static_cast<ULONG>(height));
        ULONG value = 0;
        ReadItem(items, 401, value);
        const ULONG w = (value >> 12) & 0xFFF;
        const ULONG h = value & 0xFFF;
        const bool shown = w != 0 && h != 0;
        d.SetText(19019, shown ? std::to_string(w) : "0");
        d.SetText(19021, shown ? std::to_string(h) : "0");
    }
    TickIndex(d, kProfile, record[kIniProfile]);
    const LONG level = record[kIniLevel];
    // A level outside 1 to 41 still shows in its edit but is not written to item 414.
    if (level >= 1 && level <= 41) {
        WriteItem(items, 414, static_cast<ULONG>(level));
    }
    TickIndex(d, kEntropy, record[kIniEntropy]);
    // The item counts entropy from 1, so record 0 writes 1 and record 1 writes 2.
    WriteItem(items, 415, static_cast<ULONG>(record[kIniEntropy] + 1));
    const LONG mode = record[kIniOutputMode];
    TickIndex(d, kMode, mode);
    // The edits that belong to the chosen mode, as a click on the option enables them.
    d.Enable(kQuality, mode == 0);
    d.Enable(kQualityApply, mode == 0);
    d.Enable(kBitrate, mode != 0);
    d.Enable(kBitrateApply, mode != 0);
    for (int id : kRateLimits) {
        d.Enable(id, mode == 2);
    }
    // The option index itself is the item value: 0, 1 or 2.
    WriteItem(items, 407, static_cast<ULONG>(mode));
    // RecordEncoderPage always stores 0 here, but an imported file may carry 1, which is written
    // as is.
    WriteItem(items, 406, static_cast<ULONG>(record[kIniForceKeyFrame]));
    d.CheckRadio({kOsdEnable, kOsdDisable}, record[kIniOsdFunction] == 1 ? kOsdEnable : kOsdDisable);
    d.SetText(kPicturePath, record.osdPicturePath);
}

}  // namespace kv::proppage
