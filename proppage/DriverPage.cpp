/*
 * Builds the driver page's controls from two tables, fills them from the device's items in Open,
 * and writes an item back each time a control changes. kChecks ties each check box to one item,
 * written as 1 or 0; kBars ties each track bar and its number to one colour item kept within 0 to
 * 255. Two resolution items pack width and height into the high and low 16 bits of one value. Open
 * must run after construction: it reads the items and starts the timers. The first tick applies
 * the language; the periodic tick records the page and re-applies the colour items.
 */
#include "proppage/DriverPage.h"

#include <algorithm>
#include <string>

#include "proppage/IniPages.h"

namespace kv::proppage {

namespace {

// One check box of the page and the item it mirrors: ticking writes 1 and clearing writes 0.
struct CheckItem {
    int id;
    ULONG item;
    bool usable;  // the others are disabled by the template and only show the value read
};

constexpr CheckItem kChecks[] = {
    {1113, 220, true},   {1112, 218, true},   {1111, 215, false},  {1131, 233, false},  {1133, 242, false},
    {35010, 209, false}, {35011, 214, false}, {35012, 238, false}, {35013, 272, false}, {35014, 273, false},
    {35015, 380, false}, {1115, 256, false},  {35005, 13, true},   {35016, 287, false},
};

struct Bar {
    int bar;    // the track bar, labelled
    int value;  // the static text beside it
    ULONG item;
};

// Six colour bars; the default button writes 128 to each of their items, 344 to 349.
constexpr Bar kBars[] = {
    {19302, 19303, 344}, {19305, 19306, 345}, {19311, 19312, 346},
    {19314, 19315, 347}, {19317, 19318, 348}, {19320, 19321, 349},
};

constexpr int kRangeFull = 19153;
constexpr int kRangeLimit = 19154;
constexpr int kCustomWidth = 37020, kCustomHeight = 37021, kCustomApply = 37022;
constexpr int kMaxWidth = 37023, kMaxHeight = 37024, kMaxApply = 37025;
constexpr int kAudioBuffer = 37027, kAudioApply = 37029;

// Tooltips name the item, or the item and the value a control writes; Tip(278, 1) gives "278 : 1".
std::string Tip(ULONG item) {
    return std::to_string(item);
}
std::string Tip(ULONG item, ULONG value) {
    return std::to_string(item) + " : " + std::to_string(value);
}

}  // namespace

DriverPage::DriverPage(PageShared& shared) : PageBase(shared, kDialogId) {
    Dialog& d = Model();
    for (const auto& check : kChecks) {
        d.Add(check.id, ControlKind::CheckBox, {}, check.usable).tooltip = Tip(check.item, 1);
    }
    for (int id : {kCustomWidth, kCustomHeight}) {
        d.Add(id, ControlKind::Edit, "0", false).tooltip = Tip(233);
    }
    d.Add(kCustomApply, ControlKind::Button, "<", false).tooltip = Tip(233);
    for (int id : {kMaxWidth, kMaxHeight}) {
        d.Add(id, ControlKind::Edit, "0", false).tooltip = Tip(242);
    }
    d.Add(kMaxApply, ControlKind::Button, "<", false).tooltip = Tip(242);
    d.Add(kAudioBuffer, ControlKind::Edit, "0", false).tooltip = Tip(256);
    d.Add(kAudioApply, ControlKind::Button, "<", false).tooltip = Tip(256);
    d.Add(kRangeFull, ControlKind::RadioButton).tooltip = Tip(278, 0);
    d.Add(kRangeLimit, ControlKind::RadioButton).tooltip = Tip(278, 1);
    for (const auto& bar : kBars) {
        d.Add(bar.bar, ControlKind::Slider).tooltip = Tip(bar.item);
        d.Add(bar.value, ControlKind::Static, "0").tooltip = Tip(bar.item);
    }
    d.Add(kDefault, ControlKind::Button).tooltip = "344 ~ 349 : 128";
    ApplyCaptions(d, DriverCaptions(), Language::English);
}

void DriverPage::Open() {
    Dialog& d = Model();
    // The items in the order the page has always read them; 233 is read twice (check and edits).
    d.SetChecked(35016, Read(287) == 1);
    d.SetChecked(35005, Read(13) != 0);
    d.SetChecked(1113, Read(220) != 0);
    d.SetChecked(1112, Read(218) != 0);
    d.SetChecked(1111, Read(215) != 0);
    d.SetChecked(1131, Read(233) != 0);
    ShowResolution(kCustomWidth, kCustomHeight, Read(233));
    const ULONG maximal = Read(242);
    d.SetChecked(1133, maximal != 0);
    ShowResolution(kMaxWidth, kMaxHeight, maximal);
    d.SetChecked(35010, Read(209) != 0);
    d.SetChecked(35011, Read(214) != 0);
    d.SetChecked(35012, Read(238) != 0);
    d.SetChecked(35013, Read(272) != 0);
    d.SetChecked(35014, Read(273) != 0);
    // Item 278 picks the radio: 1 ticks the limited range, and any other value ticks the full
    // range.
    d.CheckRadio({kRangeFull, kRangeLimit}, Read(278) == 1 ? kRangeLimit : kRangeFull);
    d.SetChecked(35015, Read(380) != 0);
    const ULONG audioBuffer = Read(256);
    d.SetChecked(1115, audioBuffer != 0);
    // A zero buffer item is shown as 8192 in the edit, while its check box stays cleared.
    d.SetText(kAudioBuffer, std::to_string(audioBuffer == 0 ? 8192 : audioBuffer));
    for (size_t i = 0; i < std::size(kBars); ++i) {
        MoveBar(i, Read(kBars[i].item));
    }
    d.Enable(35012, true);
    SetTimer(kChildFirstTick, 100);
    SetTimer(kChildPeriodic, 1000);
}

void DriverPage::ShowResolution(int widthId, int heightId, ULONG value) {
    // Both halves must be nonzero to show: the high half is width and the low half is height. For
    // 1920 by 1080 the item is 1920 * 65536 + 1080 = 125830200, shown as 1920 and 1080; 0x00000438
    // shows 0 and 0 because its width is 0.
    const bool shown = value > 0xFFFF && (value & 0xFFFF) != 0;
    Model().SetText(widthId, shown ? std::to_string(value >> 16) : "0");
    Model().SetText(heightId, shown ? std::to_string(value & 0xFFFF) : "0");
}

void DriverPage::WriteResolution(ULONG item, int widthId, int heightId, bool checkBoth) {
    LONG width = 0;
    LONG height = 0;
    const bool parsed =
        ParseEditNumber(Model().Text(widthId), width) && ParseEditNumber(Model().Text(heightId), height);
    // With checkBoth true, each half must parse and lie in 1 to 65535, or the page beeps. With
    // checkBoth false, the values are written as parsed, with no check.
    if (checkBoth && (!parsed || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)) {
        Beep();
        return;
    }
    Write(item, static_cast<ULONG>(width) * 65536U + static_cast<ULONG>(height));
    // Reading back shows what the device kept rather than what was typed.
    ShowResolution(widthId, heightId, Read(item));
}

void DriverPage::MoveBar(size_t index, ULONG value) {
    // The top two bits are masked off before the value is capped at 255: 0x40000080 shows 128, and
    // 300 shows 255.
    const int position = static_cast<int>(std::min<ULONG>(value & 0x3FFFFFFF, 255));
    Model().At(kBars[index].bar).value = position;
    Model().SetText(kBars[index].value, std::to_string(position));
}

void DriverPage::OnCommand(int id) {
    Dialog& d = Model();
    // A click on any check box in kChecks writes its item, including the ones the template
    // disables.
    for (const auto& check : kChecks) {
        if (check.id == id) {
            Write(check.item, d.Checked(id) ? 1 : 0);
            return;
        }
    }
    switch (id) {
        case kRangeFull:
        case kRangeLimit:
            d.CheckRadio({kRangeFull, kRangeLimit}, id);
            Write(278, id == kRangeLimit ? 1 : 0);
            return;
        case kCustomApply:
            WriteResolution(233, kCustomWidth, kCustomHeight, true);
            return;
        case kMaxApply:
            WriteResolution(242, kMaxWidth, kMaxHeight, false);
            return;
        case kAudioApply: {
            LONG size = 0;
            // The buffer size is written only while check box 1115 is ticked and the edit parses.
            if (d.Checked(1115) && ParseEditNumber(d.Text(kAudioBuffer), size)) {
                Write(256, static_cast<ULONG>(size));
            }
            return;
        }
        case kDefault:
            Shared().signals.Debug("RGB_RESET_TO_DEFAULT");
            for (size_t i = 0; i < std::size(kBars); ++i) {
                Write(kBars[i].item, 128);
                MoveBar(i, 128);
            }
            return;
        default:
            return;
    }
}

void DriverPage::OnHScroll(int id, int position) {
    for (size_t i = 0; i < std::size(kBars); ++i) {
        if (kBars[i].bar == id) {
            // Positions outside 0 to 255 are clamped before both the display and the item take
            // them.
            const int clamped = std::clamp(position, 0, 255);
            MoveBar(i, static_cast<ULONG>(clamped));
            Write(kBars[i].item, static_cast<ULONG>(clamped));
            return;
        }
    }
}

void DriverPage::OnTimer(int id) {
    // The first tick fires once, 100 ms after Open, and applies the chosen language to the
    // captions.
    if (id == kChildFirstTick) {
        KillTimer(kChildFirstTick);
        ApplyLanguage();
        return;
    }
    if (id == kChildPeriodic) {
        RecordDriverPage(Model());
        // Another application may have moved the colour items: show them and keep them applied.
        // A failed get writes nothing back: a zero pre-set would wipe the colour setting.
        for (size_t i = 0; i < std::size(kBars); ++i) {
            ULONG value = 0;
            if (NT_SUCCESS(Items().AccessProperty(kBars[i].item, &value, false))) {
                MoveBar(i, value);
                Write(kBars[i].item, value);
            }
        }
    }
}

void DriverPage::ApplyLanguage() {
    ApplyCaptions(Model(), DriverCaptions(), Shared().language);
}

}  // namespace kv::proppage
