/*
 * Builds the receiver page and ties its controls to driver items. Radio groups write the index of
 * the pressed button, and the colour range is packed into item 231. Sliders drive phase (219) and
 * H-total (341), buttons move the offsets (221, 222), and a custom timing table travels as a
 * record through item 372. Open fills the model and starts three timers: a 100 ms poll, a one-shot
 * language tick, and a 1 s copy of the controls into the shared RecordedState. OnCommand and
 * OnScroll update the model, then write the item.
 */
#include "proppage/ReceiverPage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "include/kv3817/CustomPropertySet.h"
#include "proppage/DeviceCaptions.h"
#include "proppage/IniSettings.h"

namespace kv::proppage {

namespace {

// Each group's array order is the value written: clicking kBandwidth[2] (41007) writes 2 to item
// 248. Index lookups such as CheckedIndex rely on this order too.
constexpr int kEqGroup = 41000;
constexpr int kEq[] = {41001, 41002, 41003};
constexpr int kBandwidthGroup = 41004;
constexpr int kBandwidth[] = {41005, 41006, 41007, 41008, 41009, 41010};
constexpr int kColorGroup = 38000;
constexpr int kColor[] = {38001, 38002, 38003};
constexpr int kOtherGroup = 19015;
constexpr int kHotPlugGroup = 38004, kHotPlugOn = 38007, kHotPlugOff = 38008;
constexpr int kSyncGroup = 38006;
// The ids are out of numeric order, so the array position, not the id, picks the value: 38011
// writes 1.
constexpr int kSync[] = {38009, 38011, 38010};  // item 389 = 0, 1, 2
constexpr int kTableGroup = 37000;
// Record order: active pixels, front porch, sync width, total pixels; horizontal then vertical.
constexpr int kTableEdits[] = {19182, 19183, 19185, 19186, 19187, 19188, 19189, 19190};
constexpr int kOffsetLabel = 1120;
// OnOffset relies on this order: y+1, y-1, x+1, x-1, then negate both.
constexpr int kOffsetButtons[] = {1114, 1116, 1117, 1118, 1119};
constexpr int kTimecodeLineGroup = 19238;
constexpr int kUpdateEdidGroup = 38005, kReadEdidGroup = 38012, kTimecodeGroup = 19241;
constexpr int kTableLabels[] = {kLabelTableNum,       kLabelTableActive,     kLabelTableFrontPorch,
                                kLabelTableSyncWidth, kLabelTableTotal,      kLabelTablePolarity,
                                kLabelTableRefresh,   kLabelTableHorizontal, kLabelTableVertical};

// Device keys (bits 0-3 and 12-15 cleared) whose colour-range options the poll leaves as they are.
bool KeepsColorRange(ULONG key) {
    // Clearing bits 0-3 and 12-15 ignores two nibbles of the key: 0x7E31A55F masks to 0x7E310550
    // and matches.
    const ULONG model = key & ~0xF00FU;
    return model == 0x7E310550 || model == 0x7E3105C0 || model == 0x7E320550 || model == 0x7E3205C0;
}

// Builds the tooltip text "item : value"; for example, Tip(240, 2) gives "240 : 2".
std::string Tip(ULONG item, ULONG value) {
    return std::to_string(item) + " : " + std::to_string(value);
}

template <size_t N>
std::vector<int> Ids(const int (&ids)[N]) {
    return std::vector<int>(ids, ids + N);
}

template <size_t N>
int CheckedIndex(Dialog& d, const int (&ids)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (d.Checked(ids[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The colour-range option of `input` in item 231's value: 0 BYPASS, 1 SHRINK, 2 EXPAND.
ULONG ColorField(ULONG input, ULONG value) {
    // Input 2 with value 0x2000 yields 2, EXPAND. A field of 3, or an input above 4, leaves no
    // colour button checked, because TickColorRange then passes id 0.
    switch (input) {
        case 0:
        case 1:
        case 4:
            return value & 0x3;
        case 2:
            return (value >> 12) & 0x3;
        case 3:
            return (value >> 16) & 0x3;
        default:
            return 0;
    }
}

std::string Padded3(LONG value) {
    char text[16];
    // Right-aligns to three places, so 7 shows as "  7", matching the initial "  0" caption.
    std::snprintf(text, sizeof(text), "%3d", value);
    return text;
}

std::string Parenthesised(LONG value) {
    return "(" + std::to_string(value) + ")";
}

std::string Pair(LONG x, LONG y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

// Six EDID rows: writers first, then readers, each for HDMI, DVI and VGA. Reader rows start with
// EdidDefaultReadFile's name, writer rows with an empty path; all browse from the same initial
// folder.
ReceiverPage::ReceiverPage(PageShared& shared)
    : PageBase(shared, kDialogId),
      m_rows{
          {EdidConnector::Hdmi, true, 19108, 19112, 19120, {}, "D:\\"},
          {EdidConnector::Dvi, true, 19111, 19115, 19123, {}, "D:\\"},
          {EdidConnector::Vga, true, 19126, 19129, 19132, {}, "D:\\"},
          {EdidConnector::Hdmi, false, 19110, 19118, 19125, EdidDefaultReadFile(EdidConnector::Hdmi), "D:\\"},
          {EdidConnector::Dvi, false, 19114, 19122, 19134, EdidDefaultReadFile(EdidConnector::Dvi), "D:\\"},
          {EdidConnector::Vga, false, 19128, 19131, 19137, EdidDefaultReadFile(EdidConnector::Vga), "D:\\"}} {
    Dialog& d = Model();
    // Adds a group box and its radio buttons with one visibility and enabled state. Each button's
    // tooltip names the item and the value its index writes.
    auto group = [&](int id, const int* options, size_t count, ULONG item, bool visible, bool enabled) {
        d.Add(id, ControlKind::GroupBox, {}, enabled).visible = visible;
        for (size_t i = 0; i < count; ++i) {
            Control& option = d.Add(options[i], ControlKind::RadioButton, {}, enabled);
            option.visible = visible;
            option.tooltip = Tip(item, static_cast<ULONG>(i));
        }
    };
    // Visibility and enabling as the dialog template has them.
    group(kEqGroup, kEq, std::size(kEq), 240, false, true);
    group(kBandwidthGroup, kBandwidth, std::size(kBandwidth), 248, false, true);
    group(kColorGroup, kColor, std::size(kColor), 231, false, true);
    d.Add(kOtherGroup, ControlKind::GroupBox);
    d.Add(kAutoPhase, ControlKind::CheckBox).tooltip = "219 : 0x80000000";
    d.Add(kPhaseBar, ControlKind::Slider).tooltip = "219 : (0 ~ 63)";
    d.Add(kPhaseNumber, ControlKind::Static, "  0").tooltip = "219 : (0 ~ 63)";
    d.Add(kMedical, ControlKind::CheckBox).tooltip = "276 : 1";
    d.Add(kLabelHtotal, ControlKind::Static);
    d.Add(kHtotalBar, ControlKind::Slider).tooltip = "341 : (-500 ~ 500)";
    d.Add(kHtotalNumber, ControlKind::Static, "(0)").tooltip = "341 : (-500 ~ 500)";
    d.Add(kHotPlugGroup, ControlKind::GroupBox, {}, false);
    d.Add(kHotPlugOn, ControlKind::RadioButton, {}, false).tooltip = "277 : 1";
    d.Add(kHotPlugOff, ControlKind::RadioButton, {}, false).tooltip = "277 : 0";
    // The sync-delay group is shown but disabled.
    group(kSyncGroup, kSync, std::size(kSync), 389, true, false);
    d.Add(kTableGroup, ControlKind::GroupBox);
    d.Add(kTableHdmi, ControlKind::RadioButton).tooltip = "372";
    d.Add(kTableVga, ControlKind::RadioButton).tooltip = "372";
    for (int id : kTableLabels) {
        d.Add(id, ControlKind::Static);
    }
    d.Add(kTableNum, ControlKind::ComboBox).tooltip = "372";
    for (int id : kTableEdits) {
        d.Add(id, ControlKind::Edit, "0").tooltip = "372";
    }
    d.Add(kPolarityH, ControlKind::ComboBox).tooltip = "372";
    d.Add(kPolarityV, ControlKind::ComboBox).tooltip = "372";
    d.Add(kTableRefresh, ControlKind::Edit, "0").tooltip = "372";
    d.Add(kTableUpdate, ControlKind::Button).tooltip = "372";
    d.Add(kOffsetLabel, ControlKind::Static).visible = false;
    d.Add(kOffsetText, ControlKind::Static, "(0, 0)").visible = false;
    const char* offsetTips[] = {"222 : +1", "222 : -1", "221 : +1", "221 : -1", "221 : 222 (-127 ~ +128)"};
    for (size_t i = 0; i < std::size(kOffsetButtons); ++i) {
        Control& button = d.Add(kOffsetButtons[i], ControlKind::Button);
        button.visible = false;
        button.tooltip = offsetTips[i];
    }
    d.Add(kTimecodeLineGroup, ControlKind::GroupBox).visible = false;
    d.Add(kTimecodeLine, ControlKind::Edit, "0").visible = false;
    Control& plus = d.Add(kTimecodeLineApply, ControlKind::Button, "+");
    plus.visible = false;
    plus.tooltip = "384";
    d.Add(kUpdateEdidGroup, ControlKind::GroupBox);
    d.Add(kReadEdidGroup, ControlKind::GroupBox).visible = false;
    const int rowLabels[] = {kLabelWriteHdmi, kLabelWriteDvi, kLabelWriteVga,
                             kLabelReadHdmi,  kLabelReadDvi,  kLabelReadVga};
    for (size_t i = 0; i < std::size(m_rows); ++i) {
        const EdidRow& row = m_rows[i];
        // Of the rows only the HDMI writer is in view, and it is disabled.
        const bool visible = row.write && row.connector == EdidConnector::Hdmi;
        const ULONG access = EdidAccessItem(row.connector);
        const std::pair<int, ControlKind> controls[] = {{rowLabels[i], ControlKind::Static},
                                                        {row.edit, ControlKind::Edit},
                                                        {row.browse, ControlKind::Button},
                                                        {row.apply, ControlKind::Button}};
        for (const auto& [id, kind] : controls) {
            // Every control of a row carries the row's access item in its tooltip, followed by the
            // same two further items.
            Control& control = d.Add(id, kind, {}, !visible);
            control.visible = visible;
            control.tooltip = std::to_string(access) + ", 966, 967";
        }
        d.SetText(row.edit, row.path);
        d.SetText(row.browse, "...");
        d.SetText(row.apply, "<");
    }
    d.Add(kTimecodeGroup, ControlKind::GroupBox).visible = false;
    d.Add(kTimecodeGet, ControlKind::Button, "GET").visible = false;
    d.Add(kTimecodeText, ControlKind::Static, "00 : 00 : 00 : 0000").visible = false;
    // Captions start in English; the first tick's ApplyLanguage switches them to the shared
    // language.
    ApplyCaptions(d, ReceiverCaptions(), Language::English);
}

void ReceiverPage::Open() {
    Dialog& d = Model();
    // The poll and the one-shot first tick both fire after 100 ms; the INI record runs every
    // second.
    SetTimer(kPoll, 100);
    SetTimer(kFirstTick, 100);
    SetTimer(kRecord, 1000);

    // Read presets 0, so any failed get counts as 0: EQ and bandwidth then check their first
    // buttons.
    const ULONG input = Read(201);
    Read(232);
    const ULONG eq = Read(240);
    const ULONG bandwidth = Read(248);
    Read(224);
    Read(225);
    const ULONG colorRange = Read(231);
    const ULONG phase = Read(219);
    const ULONG htotal = Read(341);
    Read(277);
    Read(384);
    Read(389);
    const ULONG medical = Read(276);
    CUSTOM_TIMING_RECORD unused{};
    Items().AccessPropertyBuffer(372, &unused, sizeof(unused), false);
    // The device key is kept here; Poll reads item 0 again on each tick.
    m_deviceKey = Read(0);

    d.SetChecked(kMedical, medical == 1);
    Control& num = d.At(kTableNum);
    num.items.clear();
    // Timing entries 0 to 9 with entry 0 selected; polarity index 0 is NEG and 1 is POS.
    for (int i = 0; i < 10; ++i) {
        num.items.push_back(std::to_string(i));
    }
    num.value = 0;
    for (int id : {kPolarityH, kPolarityV}) {
        d.At(id).items = {"NEG (-)", "POS (+)"};
        d.At(id).value = 0;
    }
    d.CheckRadio({kTableHdmi, kTableVga}, kTableHdmi);
    // This must follow the radio and combo setup above, because it reads the VGA radio and the
    // entry combo to choose what to load.
    LoadTimingEntry();
    for (const EdidRow& row : m_rows) {
        d.SetText(row.edit, row.path);
    }
    // The timing table is filled but kept hidden, together with its labels and edits.
    for (int id : {kTableGroup, kTableHdmi, kTableVga, kTableNum, kPolarityH, kPolarityV, kTableRefresh,
                   kTableUpdate}) {
        d.At(id).visible = false;
    }
    for (int id : kTableLabels) {
        d.At(id).visible = false;
    }
    for (int id : kTableEdits) {
        d.At(id).visible = false;
    }
    // An index past the group's end passes id 0, leaving no button checked.
    d.CheckRadio(Ids(kEq), eq < std::size(kEq) ? kEq[eq] : 0);
    d.CheckRadio(Ids(kBandwidth), bandwidth < std::size(kBandwidth) ? kBandwidth[bandwidth] : 0);

    // Bit 31 of item 219 marks automatic phase, and the value is taken from the low 30 bits. For
    // example, 0x80000014 checks auto, disables the bar and number, shows " 20" and sets the bar
    // to 20.
    const bool automatic = (phase & 0x80000000U) != 0;
    d.SetChecked(kAutoPhase, automatic);
    d.Enable(kPhaseBar, !automatic);
    d.Enable(kPhaseNumber, !automatic);
    const LONG phaseValue = static_cast<LONG>(phase & 0x3FFFFFFF);
    d.SetText(kPhaseNumber, Padded3(phaseValue));
    Control& phaseBar = d.At(kPhaseBar);
    phaseBar.rangeMin = 0;
    phaseBar.rangeMax = 63;
    phaseBar.value = std::clamp<LONG>(phaseValue, 0, 63);

    d.Enable(kHtotalBar, true);
    d.Enable(kHtotalNumber, true);
    Control& htotalBar = d.At(kHtotalBar);
    htotalBar.rangeMin = -500;
    htotalBar.rangeMax = 501;
    // The label shows the masked value unclamped, while the bar position is clamped to -500..501.
    const LONG htotalValue = static_cast<LONG>(htotal & 0x3FFFFFFF);
    htotalBar.value = std::clamp<LONG>(htotalValue, -500, 501);
    d.SetText(kHtotalNumber, Parenthesised(htotalValue));

    TickColorRange(input, colorRange);
}

void ReceiverPage::TickColorRange(ULONG input, ULONG value) {
    const ULONG field = ColorField(input, value);
    Model().CheckRadio(Ids(kColor), field < std::size(kColor) ? kColor[field] : 0);
}

void ReceiverPage::LoadTimingEntry() {
    Dialog& d = Model();
    // Setting Table and Entry with CUSTOM_TIMING_SELECT picks the entry, and the get that follows
    // reads it. VGA with entry 3 sends 1 | SELECT and 3 | SELECT. The get must come after the set.
    const auto table = static_cast<USHORT>(d.Checked(kTableVga) ? 1 : 0);
    // A combo with nothing selected (-1) is treated as entry 0.
    const auto entry = static_cast<USHORT>(std::max(d.At(kTableNum).value, 0));
    CUSTOM_TIMING_RECORD record{};
    record.Table = static_cast<std::int16_t>(table | CUSTOM_TIMING_SELECT);
    record.Entry = static_cast<std::int16_t>(entry | CUSTOM_TIMING_SELECT);
    Items().AccessPropertyBuffer(372, &record, sizeof(record), true);
    CUSTOM_TIMING_RECORD read{};
    Items().AccessPropertyBuffer(372, &read, sizeof(read), false);
    // These words are in kTableEdits order, so word i fills edit i.
    const std::int16_t words[] = {read.ActiveH,    read.ActiveV,    read.FrontPorchH, read.FrontPorchV,
                                  read.SyncWidthH, read.SyncWidthV, read.TotalH,      read.TotalV};
    for (size_t i = 0; i < std::size(kTableEdits); ++i) {
        d.SetText(kTableEdits[i], std::to_string(words[i]));
    }
    // Any positive polarity shows POS (index 1); zero or negative shows NEG.
    d.At(kPolarityH).value = read.PolarityH > 0 ? 1 : 0;
    d.At(kPolarityV).value = read.PolarityV > 0 ? 1 : 0;
    d.SetText(kTableRefresh, std::to_string(read.RefreshRate));
}

void ReceiverPage::UpdateTimingEntry() {
    Dialog& d = Model();
    // The input is read first so it can be written back once the record is stored.
    const ULONG input = Read(201);
    auto word = [&](int id) {
        LONG value = 0;
        // Edit text that does not parse is sent as 0; a parsed value keeps only what fits the
        // 16-bit field.
        return static_cast<std::int16_t>(ParseEditNumber(d.Text(id), value) ? value : 0);
    };
    CUSTOM_TIMING_RECORD record{};
    // Unlike LoadTimingEntry, Table and Entry go out without CUSTOM_TIMING_SELECT, together with
    // the whole record.
    record.Table = static_cast<std::int16_t>(d.Checked(kTableVga) ? 1 : 0);
    record.Entry = static_cast<std::int16_t>(std::max(d.At(kTableNum).value, 0));
    record.ActiveH = word(19182);
    record.ActiveV = word(19183);
    record.FrontPorchH = word(19185);
    record.FrontPorchV = word(19186);
    record.SyncWidthH = word(19187);
    record.SyncWidthV = word(19188);
    record.TotalH = word(19189);
    record.TotalV = word(19190);
    record.PolarityH = static_cast<std::int16_t>(std::max(d.At(kPolarityH).value, 0));
    record.PolarityV = static_cast<std::int16_t>(std::max(d.At(kPolarityV).value, 0));
    record.RefreshRate = word(kTableRefresh);
    Items().AccessPropertyBuffer(372, &record, sizeof(record), true);
    // Selecting the input again applies the new timing to it.
    Write(201, input);
}

void ReceiverPage::OnColorRange(size_t option) {
    // The button is checked before the reads, so the model changes even when item 232 is nonzero
    // and nothing is written.
    Model().CheckRadio(Ids(kColor), kColor[option]);
    const ULONG input = Read(201);
    const ULONG automatic = Read(232);
    ULONG value = Read(231);
    if (automatic != 0) {
        return;
    }
    // The two lowest bits of each pattern equal the option index, so ColorField reads the option
    // back: 0x101 & 3 = 1, 0x022 & 3 = 2.
    static constexpr ULONG kLowField[] = {0x000, 0x101, 0x022};
    // Inputs 0, 1 and 4 replace the low 12 bits; input 2 sets bits 12-15 and input 3 bits 16-19.
    // For example, input 2, value 0x10345, option 1 gives 0x11345. Other inputs write nothing.
    switch (input) {
        case 0:
        case 1:
        case 4:
            value = (value & ~0xFFFU) | kLowField[option];
            break;
        case 2:
            value = (value & ~0xF000U) | (static_cast<ULONG>(option) << 12);
            break;
        case 3:
            value = (value & ~0xF0000U) | (static_cast<ULONG>(option) << 16);
            break;
        default:
            return;
    }
    Write(231, value);
}

void ReceiverPage::OnOffset(int id) {
    // Both offsets are read and logged before the change. For example, x 3, y -2 and button 1117
    // write 4 to item 221 and show "(4, -2)".
    auto x = static_cast<LONG>(Read(221));
    auto y = static_cast<LONG>(Read(222));
    Shared().signals.Debug("dwAnalogVideoOffsetX : " + std::to_string(x) +
                           ", dwAnalogVideoOffsetY : " + std::to_string(y));
    switch (id) {
        case 1114:
            Write(222, static_cast<ULONG>(++y));
            break;
        case 1116:
            Write(222, static_cast<ULONG>(--y));
            break;
        case 1117:
            Write(221, static_cast<ULONG>(++x));
            break;
        case 1118:
            Write(221, static_cast<ULONG>(--x));
            break;
        default:
            // Button 1119, and any other id routed here, negates both offsets and writes both.
            x = -x;
            y = -y;
            Write(221, static_cast<ULONG>(x));
            Write(222, static_cast<ULONG>(y));
            break;
    }
    Model().SetText(kOffsetText, Pair(x, y));
}

void ReceiverPage::OnCommand(int id) {
    Dialog& d = Model();
    // Radio groups first; the index of the pressed button is the value written, after the model is
    // updated.
    for (size_t i = 0; i < std::size(kEq); ++i) {
        if (id == kEq[i]) {
            d.CheckRadio(Ids(kEq), id);
            Write(240, static_cast<ULONG>(i));
            return;
        }
    }
    for (size_t i = 0; i < std::size(kBandwidth); ++i) {
        if (id == kBandwidth[i]) {
            d.CheckRadio(Ids(kBandwidth), id);
            Write(248, static_cast<ULONG>(i));
            return;
        }
    }
    for (size_t i = 0; i < std::size(kColor); ++i) {
        if (id == kColor[i]) {
            OnColorRange(i);
            return;
        }
    }
    for (size_t i = 0; i < std::size(kSync); ++i) {
        if (id == kSync[i]) {
            d.CheckRadio(Ids(kSync), id);
            Write(389, static_cast<ULONG>(i));
            return;
        }
    }
    for (int button : kOffsetButtons) {
        if (id == button) {
            OnOffset(id);
            return;
        }
    }
    // Each EDID row has a "..." button that picks the file and a "<" button that runs the
    // transfer.
    for (EdidRow& row : m_rows) {
        if (id == row.browse) {
            BrowseRow(row);
            return;
        }
        if (id == row.apply) {
            RunRow(row);
            return;
        }
    }
    switch (id) {
        case kAutoPhase: {
            ULONG value = Read(219);
            const bool automatic = d.Checked(kAutoPhase);
            d.Enable(kPhaseBar, !automatic);
            d.Enable(kPhaseNumber, !automatic);
            // Checking sets bit 31; unchecking keeps only the low 30 bits, so bit 30 is cleared
            // too. For example, 0x80000014 becomes 0x14.
            value = automatic ? (value | 0x80000000U) : (value & 0x3FFFFFFFU);
            Write(219, value);
            return;
        }
        case kMedical:
            Write(276, d.Checked(kMedical) ? 1 : 0);
            return;
        case kHotPlugOn:
        case kHotPlugOff:
            // These buttons are disabled in the template, yet a command still writes 1 for On and
            // 0 for Off.
            d.CheckRadio({kHotPlugOn, kHotPlugOff}, id);
            Write(277, id == kHotPlugOn ? 1 : 0);
            return;
        // Switching table or entry reloads the edits from the driver through the select-then-get
        // sequence.
        case kTableHdmi:
        case kTableVga:
            d.CheckRadio({kTableHdmi, kTableVga}, id);
            LoadTimingEntry();
            return;
        case kTableNum:
            LoadTimingEntry();
            return;
        case kTableUpdate:
            UpdateTimingEntry();
            return;
        case kTimecodeLineApply: {
            LONG line = 0;
            // Only a line from 1 to 22 is written; other text is ignored without notice.
            if (ParseEditNumber(d.Text(kTimecodeLine), line) && line >= 1 && line <= 22) {
                Write(384, static_cast<ULONG>(line));
            }
            return;
        }
        case kTimecodeGet:
            // The receiver's own property set is never connected: the reader has nothing to ask.
            Shared().signals.Debug(
                "IDC_BUTTON_TIMECODE_GET click m_pHardwareReceiverKsPropertySet : 00000000");
            return;
        default:
            return;
    }
}

void ReceiverPage::OnScroll(int id, int code, int position) {
    Dialog& d = Model();
    if (id == kPhaseBar) {
        LONG value = 0;
        // Page steps move 4 from the driver's current value, not from the slider: 58 becomes 62,
        // 61 becomes 63, and 2 becomes 0. Line and end codes write nothing. The value written
        // carries no bit 31.
        switch (code) {
            case kScrollPageUp:
                value = std::max<LONG>(static_cast<LONG>(Read(219) & 0x3FFFFFFF) - 4, 0);
                break;
            case kScrollPageDown: {
                const auto current = static_cast<LONG>(Read(219) & 0x3FFFFFFF);
                value = current < 60 ? current + 4 : 63;
                break;
            }
            case kScrollThumbPosition:
            case kScrollThumbTrack:
                value = std::clamp(position, 0, 63);
                break;
            default:
                return;
        }
        d.At(kPhaseBar).value = value;
        d.SetText(kPhaseNumber, Padded3(value));
        Write(219, static_cast<ULONG>(value));
        return;
    }
    if (id == kHtotalBar) {
        // Line steps and dragging only update the label. The value is written once, when the thumb
        // is released or at end of track, so a drag makes one write.
        const int current = std::clamp(position, -500, 501);
        switch (code) {
            case kScrollLineUp:
            case kScrollLineDown:
            case kScrollThumbTrack:
                d.SetText(kHtotalNumber, Parenthesised(current));
                return;
            case kScrollThumbPosition:
            case kScrollEndTrack:
                d.SetText(kHtotalNumber, Parenthesised(current));
                Write(341, static_cast<ULONG>(current));
                return;
            default:
                return;
        }
    }
}

void ReceiverPage::Poll() {
    Dialog& d = Model();
    const ULONG key = Read(0);
    Read(232);
    const ULONG input = Read(201);
    const ULONG locked = Read(230);
    const ULONG colorRange = Read(231);
    // Offset controls are enabled only while item 230 is nonzero and the input is 2 or 3; this
    // poll never disables them again.
    if (locked != 0 && (input == 2 || input == 3)) {
        const auto x = static_cast<LONG>(Read(221));
        const auto y = static_cast<LONG>(Read(222));
        d.SetText(kOffsetText, Pair(x, y));
        for (int id : kOffsetButtons) {
            d.Enable(id, true);
        }
        d.Enable(kOffsetText, true);
    }
    for (int id : kColor) {
        d.Enable(id, true);
    }
    // For the matching device keys the colour radios keep the user's choice instead of following
    // item 231.
    if (!KeepsColorRange(key)) {
        TickColorRange(input, colorRange);
    }
}

void ReceiverPage::RecordForIni() {
    Dialog& d = Model();
    IniRecord& record = RecordedState();
    // Radio groups record the checked index, or 0 when none is checked. The offsets come fresh
    // from the driver, and the table values are parsed back from the edits by EditNumber.
    record[kIniHdmiDviEQ] = std::max(CheckedIndex(d, kEq), 0);
    record[kIniHdmiDviBandwidth] = std::max(CheckedIndex(d, kBandwidth), 0);
    record[kIniVideoOffsetX] = static_cast<LONG>(Read(221));
    record[kIniVideoOffsetY] = static_cast<LONG>(Read(222));
    Read(341);
    // Records 1 only when VGA is checked and HDMI is not; otherwise 0.
    record[kIniCustomizedHdmiDvi] = d.Checked(kTableHdmi) ? 0 : (d.Checked(kTableVga) ? 1 : 0);
    record[kIniCustomizedHdmiDviNum] = d.At(kTableNum).value;
    const IniKeyId edits[] = {kIniCustomizedActivePixelHorizontal, kIniCustomizedActivePixelVertical,
                              kIniCustomizedFrontPorchHorizontal,  kIniCustomizedFrontPorchVertical,
                              kIniCustomizedSyncWidthHorizontal,   kIniCustomizedSyncWidthVertical,
                              kIniCustomizedTotalPixelsHorizontal, kIniCustomizedTotalPixelsVertical};
    for (size_t i = 0; i < std::size(edits); ++i) {
        record[edits[i]] = EditNumber(d.Text(kTableEdits[i]));
    }
    record[kIniCustomizedRefreshRate] = EditNumber(d.Text(kTableRefresh));
    record[kIniOutputColorRange] = std::max(CheckedIndex(d, kColor), 0);
    record[kIniAutoPhase] = d.Checked(kAutoPhase) ? 1 : 0;
    // The phase number is recorded from the label's padded text.
    record[kIniAutoPhaseValue] = EditNumber(d.Text(kPhaseNumber));
    record[kIniVideoSourceMedical] = d.Checked(kMedical) ? 1 : 0;
    // Records 0 when On is checked and 1 otherwise, including when neither button is checked.
    record[kIniHotPlug] = d.Checked(kHotPlugOn) ? 0 : 1;
    record[kIniHVSyncDelay] = std::max(CheckedIndex(d, kSync), 0);
}

void ReceiverPage::OnTimer(int id) {
    switch (id) {
        case kPoll:
            Poll();
            return;
        case kFirstTick:
            // The first tick kills its own timer, so the language is applied once; later changes
            // come through ApplyLanguage calls.
            KillTimer(kFirstTick);
            ApplyLanguage();
            return;
        case kRecord:
            RecordForIni();
            return;
        default:
            return;
    }
}

void ReceiverPage::ApplyLanguage() {
    ApplyCaptions(Model(), ReceiverCaptions(), Shared().language);
}

}  // namespace kv::proppage
