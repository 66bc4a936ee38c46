/*
 * Lays out the dialog templates of the container and the four child pages, and converts text
 * between UTF-8 and UTF-16. Build constructs each page model against a driver stub only to read
 * its control list, then turns every control into a ControlTemplate with a rectangle. Storage owns
 * every caption, control array, dialog and string table that the ResourceTable points into.
 * PageResources builds it on its first call and keeps it for the life of the process, so those
 * pointers never dangle.
 */
#include "proppage/PageLayout.h"

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "proppage/ContainerPage.h"
#include "proppage/GroupedLayout.h"

namespace kv::proppage {

namespace {

// The container is 680 by 660. The child pages get its height less the 200 taken by the status
// lines, the language and INI row and the tab row, which end at 222.
constexpr LONG kContainerWidth = 680;
constexpr LONG kContainerHeight = 660;
constexpr LONG kChildHeight = kContainerHeight - 200;
constexpr LONG kRowHeight = 22;

::ControlKind UiKind(ControlKind kind) {
    switch (kind) {
        case ControlKind::Static:
            return ::ControlKind::Static;
        case ControlKind::Button:
            return ::ControlKind::Button;
        case ControlKind::CheckBox:
            return ::ControlKind::CheckBox;
        case ControlKind::RadioButton:
            return ::ControlKind::RadioButton;
        case ControlKind::ComboBox:
            return ::ControlKind::ComboBox;
        case ControlKind::Slider:
            return ::ControlKind::Slider;
        case ControlKind::Edit:
            return ::ControlKind::Edit;
        case ControlKind::GroupBox:
            return ::ControlKind::GroupBox;
        case ControlKind::TabButton:
            return ::ControlKind::TabButton;
    }
    return ::ControlKind::Static;
}

// Storage that outlives the registration: captions and control arrays.
struct Storage {
    // Deques, not vectors: emplace_back on a deque keeps the addresses of earlier elements. The
    // c_str pointers handed out by Text and the control arrays referenced by the dialogs therefore
    // stay valid as more are added.
    std::deque<std::u16string> texts;
    std::deque<std::vector<ControlTemplate>> controls;
    std::vector<DialogTemplate> dialogs;
    std::vector<StringEntry> titles[3];
    std::vector<StringTable> tables;
    ResourceTable table{};

    const WCHAR* Text(const std::string& text) { return texts.emplace_back(Utf16(text)).c_str(); }

    // Every control starts WS_VISIBLE; the model's enabled flag only adds WS_DISABLED.
    ControlTemplate Control(const kv::proppage::Control& control, RECT rect) {
        DWORD style = WS_VISIBLE;
        if (!control.enabled) {
            style |= WS_DISABLED;
        }
        return ControlTemplate{control.id, UiKind(control.kind), rect, Text(control.caption), style};
    }
};

// Status lines, then the language selector and INI buttons, then the tab row; the child pages
// sit below the tab row.
std::vector<ControlTemplate> ContainerControls(Storage& storage, const Dialog& dialog) {
    std::vector<ControlTemplate> out;
    LONG statusRow = 0;
    LONG tab = 0;
    for (const auto& control : dialog.Controls()) {
        RECT rect{};
        // A status label takes the left cell of the current row without advancing it. The next
        // plain static fills the right cell and moves to the next row, so each label must come
        // just before its value in the model's list. Controls that match no branch keep an empty
        // rect.
        if (control.id >= kLabelDriverVersion && control.id <= kLabelDebugInfo) {
            const LONG y = 8 + kRowHeight * statusRow;
            rect = {8, y, 168, y + 18};
        } else if (control.kind == ControlKind::Static) {
            const LONG y = 8 + kRowHeight * statusRow++;
            rect = {170, y, kContainerWidth - 8, y + 18};
        } else if (control.kind == ControlKind::TabButton) {
            // Tabs sit 166 apart and are 160 wide on the 196 to 222 row: the third tab spans x 340
            // to 500.
            const LONG x = 8 + 166 * tab++;
            rect = {x, 196, x + 160, 222};
        } else if (control.id == ContainerPage::kLanguage) {
            rect = {8, 164, 98, 186};
        } else if (control.id == kLabelIni) {
            rect = {110, 160, 230, 190};
        } else if (control.id == ContainerPage::kIniLoad) {
            rect = {150, 164, 180, 186};
        } else if (control.id == ContainerPage::kIniSave) {
            rect = {190, 164, 220, 186};
        }
        out.push_back(storage.Control(control, rect));
    }
    return out;
}

// A child page: its controls in columns of equal rows, in the order the page lists them.
std::vector<ControlTemplate> ChildControls(Storage& storage, const Dialog& dialog) {
    std::vector<ControlTemplate> out;
    // Rows per column is (460 - 16) / 22 = 20. For 45 controls that gives 3 columns of width (680
    // - 16) / 3 = 221. Control 25 then lands at x 8 + 221 = 229, y 8 + 22 * 5 = 118, with a rect
    // 215 wide and 20 high.
    const LONG rows = (kChildHeight - 16) / kRowHeight;
    const LONG count = static_cast<LONG>(dialog.Controls().size());
    const LONG columns = (count + rows - 1) / rows;
    // An empty page gives zero columns; the divisor is forced to 1 so the division never divides
    // by zero.
    const LONG width = (kContainerWidth - 16) / (columns == 0 ? 1 : columns);
    LONG index = 0;
    for (const auto& control : dialog.Controls()) {
        const LONG x = 8 + width * (index / rows);
        const LONG y = 8 + kRowHeight * (index % rows);
        out.push_back(storage.Control(control, RECT{x, y, x + width - 6, y + 20}));
        ++index;
    }
    return out;
}

// A page of groups: blocks in three columns, the controls it never shows left out.
std::vector<ControlTemplate> GroupedControls(Storage& storage, const Dialog& dialog,
                                             const std::set<int>& hidden) {
    std::vector<ControlTemplate> out;
    const auto rects = GroupedRects(dialog, kContainerWidth, kChildHeight, hidden);
    // The i-th rect is paired with the i-th control, so GroupedRects must return its rects in the
    // dialog's control order.
    for (size_t i = 0; i < rects.size(); ++i) {
        out.push_back(storage.Control(dialog.Controls()[i], rects[i]));
    }
    return out;
}

std::unique_ptr<Storage> Build() {
    auto storage = std::make_unique<Storage>();
    // The models' constructors only lay out controls; nothing reaches a driver.
    struct NoDriver : ItemPort {
        // Every request fails, so ReadItem leaves each pre-set value as it was during
        // construction.
        NTSTATUS AccessProperty(ULONG, void*, bool) override { return STATUS_NOT_SUPPORTED; }
        NTSTATUS AccessPropertyBuffer(ULONG, void*, ULONG, bool) override { return STATUS_NOT_SUPPORTED; }
    } none;
    ContainerPage container(none);
    PageShared shared;
    shared.items = &none;
    DevicePage device(shared);
    ReceiverPage receiver(shared);
    DriverPage driver(shared);
    EncoderPage encoder(shared);

    // References into the controls deque stay valid through the later emplace_backs, and the
    // dialog templates below keep them.
    const auto& containerControls =
        storage->controls.emplace_back(ContainerControls(*storage, container.Model()));
    const auto& deviceControls =
        storage->controls.emplace_back(GroupedControls(*storage, device.Model(), DevicePageNeverShown()));
    const auto& receiverControls =
        storage->controls.emplace_back(GroupedControls(*storage, receiver.Model(), {}));
    const auto& driverControls = storage->controls.emplace_back(ChildControls(*storage, driver.Model()));
    const auto& encoderControls = storage->controls.emplace_back(ChildControls(*storage, encoder.Model()));
    storage->dialogs.push_back({ContainerPage::kDialogId, RECT{0, 0, kContainerWidth, kContainerHeight},
                                u"Custom Properties", containerControls, WS_VISIBLE});
    storage->dialogs.push_back(
        {DevicePage::kDialogId, RECT{0, 0, kContainerWidth, kChildHeight}, u"", deviceControls});
    storage->dialogs.push_back(
        {ReceiverPage::kDialogId, RECT{0, 0, kContainerWidth, kChildHeight}, u"", receiverControls});
    storage->dialogs.push_back(
        {DriverPage::kDialogId, RECT{0, 0, kContainerWidth, kChildHeight}, u"", driverControls});
    storage->dialogs.push_back(
        {EncoderPage::kDialogId, RECT{0, 0, kContainerWidth, kChildHeight}, u"", encoderControls});

    // Index i pairs a language with its title, and each table holds string 1, the title, in that
    // language.
    const LANGID languages[3] = {3081, 2052, 1028};
    const char16_t* titles[3] = {u"Custom Properties", u"自定义属性", u"自訂屬性"};
    for (int i = 0; i < 3; ++i) {
        storage->titles[i].push_back({1, titles[i]});
        storage->tables.push_back({languages[i], storage->titles[i]});
    }
    // The table is built last, once the dialogs and tables vectors stop growing and can no longer
    // reallocate under it.
    storage->table = ResourceTable{storage->dialogs, storage->tables};
    return storage;
}

}  // namespace

const ResourceTable& PageResources() {
    // A function-local static: built once on the first call, then kept until the process ends.
    static const std::unique_ptr<Storage> storage = Build();
    return storage->table;
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = 0;
        size_t length = 1;
        // Decodes by the lead byte alone; continuation bytes are only masked, not checked. For
        // example, C3 A9 gives ((0x03 << 6) | 0x29) = U+00E9. A lead byte with too few bytes left,
        // or an invalid one, yields U+FFFD and moves on by one byte.
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            code = ((c & 0x1FU) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3FU);
            length = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            code = ((c & 0x0FU) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6) |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
            length = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            code = ((c & 0x07U) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 12) |
                   ((static_cast<unsigned char>(text[i + 2]) & 0x3FU) << 6) |
                   (static_cast<unsigned char>(text[i + 3]) & 0x3FU);
            length = 4;
        } else {
            code = 0xFFFD;  // a broken sequence shows as the replacement character
        }
        // Code points above the BMP become a surrogate pair. For U+1F600: 0xF600 >> 10 = 0x3D
        // gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A high surrogate followed by a low one is joined back into one code point. Any surrogate
        // left alone becomes U+FFFD, which is written as EF BF BD.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace kv::proppage
