// The controls' own handling of messages, the dialog-item helpers and the user's actions.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowObject.h"

namespace {

using kv::ui::detail::Changed;
using kv::ui::detail::Live;

// Copies as much of the text as fits in `length` characters, terminator included, and returns the
// count copied without the terminator. Example: "Hello" with length 4 copies "Hel" and returns 3.
// A null buffer or zero length copies nothing and returns 0.
LRESULT CopyText(const std::u16string& text, WPARAM length, LPARAM buffer) {
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    if (!out || length == 0) {
        return 0;
    }
    const size_t count = std::min<size_t>(text.size(), length - 1);
    std::copy_n(text.data(), count, out);
    out[count] = u'\0';
    return static_cast<LRESULT>(count);
}

// These are the kinds that answer BM_GETCHECK, BM_SETCHECK and BM_CLICK in ControlMessage.
bool IsButtonKind(ControlKind kind) {
    return kind == ControlKind::Button || kind == ControlKind::CheckBox || kind == ControlKind::RadioButton ||
           kind == ControlKind::TabButton;
}

// Calls Changed only when the state actually differs, so setting the same value again causes no
// update.
void SetCheck(HWND hwnd, UINT check) {
    if (hwnd->checked != check) {
        hwnd->checked = check;
        Changed(hwnd);
    }
}

// The radio buttons of `hwnd`'s group: the siblings from the radio button that starts the group
// (WS_GROUP) up to the next group start, radio buttons only.
std::vector<HWND> RadioGroup(HWND hwnd) {
    std::vector<HWND> group;
    if (!hwnd->parent) {
        return group;
    }
    const auto& siblings = hwnd->parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), hwnd);
    auto first = at;
    // Walks back to the nearest sibling with WS_GROUP, or to the first sibling if none has it. The
    // button itself is the start when it has WS_GROUP.
    while (first != siblings.begin() && ((*first)->style & WS_GROUP) == 0) {
        --first;
    }
    for (auto it = first; it != siblings.end(); ++it) {
        // The range ends at the first WS_GROUP sibling after hwnd. Siblings in the range that are
        // not radio buttons are skipped, not treated as an end.
        if (it != first && ((*it)->style & WS_GROUP) != 0 && it > at) {
            break;
        }
        if ((*it)->kind == ControlKind::RadioButton) {
            group.push_back(*it);
        }
    }
    return group;
}

// Updates the check state according to the kind. It then always sends BN_CLICKED to the parent,
// plain buttons included, with the id in the low word and the control as lParam.
void Click(HWND hwnd) {
    switch (hwnd->kind) {
        case ControlKind::CheckBox:
            // Any state other than BST_CHECKED becomes checked.
            SetCheck(hwnd, hwnd->checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case ControlKind::RadioButton:
            for (HWND other : RadioGroup(hwnd)) {
                // Checks the clicked button and clears every other radio button in its group.
                SetCheck(other, other == hwnd ? BST_CHECKED : BST_UNCHECKED);
            }
            break;
        case ControlKind::TabButton:
            // Tab buttons form one group per parent, whatever their WS_GROUP styles. Without a
            // parent, the button is a group of its own.
            for (HWND other : hwnd->parent ? hwnd->parent->children : std::vector<HWND>{hwnd}) {
                if (other->kind == ControlKind::TabButton) {
                    SetCheck(other, other == hwnd ? BST_CHECKED : BST_UNCHECKED);
                }
            }
            break;
        default:
            break;
    }
    // Sent after the state change, so a parent that reads the check in its handler sees the new
    // state.
    SendMessageW(hwnd->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(hwnd->id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

// Works on a combo box's list, where items and itemData are parallel vectors kept the same length
// and selection is an index into them or -1. wParam is read as a signed index, so (WPARAM)-1
// becomes -1.
LRESULT ComboMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto count = static_cast<LRESULT>(hwnd->items.size());
    const auto index = static_cast<LRESULT>(static_cast<std::intptr_t>(wParam));
    switch (message) {
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            // CB_ADDSTRING and a negative index both append, and an index past the end is refused.
            // Example: with 3 items, inserting at 1 moves a selection at 1 or 2 up by one, so it
            // keeps pointing at the same item.
            LRESULT at = message == CB_ADDSTRING || index < 0 ? count : index;
            if (at > count) {
                return CB_ERR;
            }
            hwnd->items.insert(hwnd->items.begin() + at, text ? std::u16string(text) : std::u16string());
            hwnd->itemData.insert(hwnd->itemData.begin() + at, 0);
            if (hwnd->selection >= at) {
                ++hwnd->selection;
            }
            Changed(hwnd);
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count) {
                return CB_ERR;
            }
            hwnd->items.erase(hwnd->items.begin() + index);
            hwnd->itemData.erase(hwnd->itemData.begin() + index);
            // Deleting the selected item clears the selection, and deleting one before it moves
            // the selection down by one. The return value is the new count.
            if (hwnd->selection == index) {
                hwnd->selection = -1;
            } else if (hwnd->selection > index) {
                --hwnd->selection;
            }
            Changed(hwnd);
            return count - 1;
        case CB_RESETCONTENT:
            hwnd->items.clear();
            hwnd->itemData.clear();
            hwnd->selection = -1;
            Changed(hwnd);
            return 0;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return hwnd->selection;
        case CB_SETCURSEL:
            // An out-of-range index, -1 included, clears the selection, sends Changed and still
            // returns CB_ERR.
            if (index < 0 || index >= count) {
                hwnd->selection = -1;
                Changed(hwnd);
                return CB_ERR;
            }
            hwnd->selection = static_cast<int>(index);
            Changed(hwnd);
            return index;
        case CB_GETLBTEXTLEN:
            return index < 0 || index >= count ? CB_ERR : static_cast<LRESULT>(hwnd->items[index].size());
        case CB_GETLBTEXT: {
            if (index < 0 || index >= count || lParam == 0) {
                return CB_ERR;
            }
            const auto& text = hwnd->items[index];
            auto* out = reinterpret_cast<WCHAR*>(lParam);
            // The caller's buffer must hold the text plus a terminator; CB_GETLBTEXTLEN gives the
            // length needed to size it.
            std::copy(text.begin(), text.end(), out);
            out[text.size()] = u'\0';
            return static_cast<LRESULT>(text.size());
        }
        case CB_GETITEMDATA:
            return index < 0 || index >= count ? CB_ERR : hwnd->itemData[index];
        case CB_SETITEMDATA:
            if (index < 0 || index >= count) {
                return CB_ERR;
            }
            hwnd->itemData[index] = lParam;
            return TRUE;
        default:
            return 0;
    }
}

// Every setter breaks to a shared tail, which keeps rangeMin <= rangeMax and the position inside
// the range, then calls Changed. The getters and unknown messages return before the tail.
LRESULT SliderMessage(HWND hwnd, UINT message, LPARAM lParam) {
    const auto clamp = [hwnd] {
        hwnd->position = std::clamp(hwnd->position, hwnd->rangeMin, hwnd->rangeMax);
    };
    switch (message) {
        case TBM_GETPOS:
            return hwnd->position;
        case TBM_GETRANGEMIN:
            return hwnd->rangeMin;
        case TBM_GETRANGEMAX:
            return hwnd->rangeMax;
        case TBM_SETPOS:
            hwnd->position = static_cast<int>(lParam);
            break;
        case TBM_SETRANGE:
            // Both bounds come packed in lParam as signed 16-bit halves, the minimum in the low
            // word and the maximum in the high word. Example: lParam 0x00640000 gives the range 0
            // to 100.
            hwnd->rangeMin = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            hwnd->rangeMax = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam)));
            break;
        case TBM_SETRANGEMIN:
            hwnd->rangeMin = static_cast<int>(lParam);
            break;
        case TBM_SETRANGEMAX:
            hwnd->rangeMax = static_cast<int>(lParam);
            break;
        default:
            return 0;
    }
    // A maximum set below the minimum is raised to it. Example: a range of 10..5 becomes 10..10,
    // and any position becomes 10.
    hwnd->rangeMax = std::max(hwnd->rangeMax, hwnd->rangeMin);
    clamp();
    Changed(hwnd);
    return 0;
}

}  // namespace

namespace kv::ui::detail {

// The text messages apply to every kind of control. All other messages are routed by kind, and a
// message the kind does not handle returns 0.
LRESULT ControlMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            std::u16string value = text ? std::u16string(text) : std::u16string();
            // Only edit controls that are not dialogs cut text to textLimit; every other window
            // keeps the full text.
            if (hwnd->kind == ControlKind::Edit && !hwnd->isDialog && value.size() > hwnd->textLimit) {
                value.resize(hwnd->textLimit);
            }
            // Setting the same text again still returns TRUE but does not call Changed.
            if (hwnd->text != value) {
                hwnd->text = std::move(value);
                Changed(hwnd);
            }
            return TRUE;
        }
        case WM_GETTEXT:
            return CopyText(hwnd->text, wParam, lParam);
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(hwnd->text.size());
        default:
            break;
    }
    if (IsButtonKind(hwnd->kind)) {
        switch (message) {
            case BM_GETCHECK:
                return hwnd->checked;
            case BM_SETCHECK:
                // Any wParam other than BST_CHECKED unchecks the button.
                SetCheck(hwnd, static_cast<UINT>(wParam) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED);
                return 0;
            case BM_CLICK:
                // A disabled button ignores BM_CLICK entirely, so neither its state changes nor
                // does the parent receive BN_CLICKED.
                if (hwnd->enabled) {
                    Click(hwnd);
                }
                return 0;
            default:
                return 0;
        }
    }
    if (hwnd->kind == ControlKind::ComboBox) {
        return ComboMessage(hwnd, message, wParam, lParam);
    }
    if (hwnd->kind == ControlKind::Slider) {
        return SliderMessage(hwnd, message, lParam);
    }
    if (hwnd->kind == ControlKind::Edit) {
        if (message == EM_LIMITTEXT) {
            // A wParam of 0 sets the limit to 32767. Text already present is not trimmed, and the
            // message returns 0.
            hwnd->textLimit = wParam == 0 ? 32767 : static_cast<size_t>(wParam);
        } else if (message == EM_SETREADONLY) {
            hwnd->readOnly = wParam != 0;
            Changed(hwnd);
            return TRUE;
        }
    }
    return 0;
}

}  // namespace kv::ui::detail

BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) {
    return SetWindowTextW(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* text, int length) {
    if (text && length > 0) {
        // The buffer holds an empty, terminated string before GetWindowTextW is asked to fill it.
        text[0] = u'\0';
    }
    return static_cast<UINT>(GetWindowTextW(GetDlgItem(dialog, id), text, length));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // A signed value is printed through int, so 0xFFFFFFFF shows as "-1".
    const std::string number = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    // The digits and the minus sign are ASCII, so widening each char gives the UTF-16 text.
    const std::u16string text(number.begin(), number.end());
    return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // *translated starts as FALSE and becomes TRUE only after a full parse, so every early return
    // reports failure.
    if (translated) {
        *translated = FALSE;
    }
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        return 0;
    }
    std::string text;
    // A single non-ASCII unit makes the whole text unparsable.
    for (char16_t c : item->text) {
        if (c > 0x7F) {
            return 0;
        }
        text += static_cast<char>(c);
    }
    // Only spaces are trimmed, from both ends; an empty text or one of spaces alone fails.
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    if (first == std::string::npos) {
        return 0;
    }
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (isSigned) {
        int value = 0;
        // from_chars must consume every trimmed character, so "12a" fails, as does a leading '+'.
        // A number out of range fails with result_out_of_range.
        const auto parsed = std::from_chars(begin, end, value);
        if (parsed.ec != std::errc() || parsed.ptr != end) {
            return 0;
        }
        if (translated) {
            *translated = TRUE;
        }
        // A negative value comes back as its modular UINT; for example, -1 becomes 0xFFFFFFFF.
        return static_cast<UINT>(value);
    }
    UINT value = 0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        return 0;
    }
    if (translated) {
        *translated = TRUE;
    }
    return value;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        return FALSE;
    }
    // Goes through BM_SETCHECK, so a control that is not a button is left unchanged, yet TRUE is
    // still returned.
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!Live(dialog)) {
        return FALSE;
    }
    // Covers every direct child whose id lies in [first, last]; WS_GROUP plays no part. Children
    // that are not buttons ignore BM_SETCHECK.
    for (HWND child : dialog->children) {
        if (child->id >= first && child->id <= last) {
            SendMessageW(child, BM_SETCHECK, child->id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    return TRUE;
}

namespace kv::ui {

void UserClick(HWND control) {
    // Only a live, reachable control that is not a dialog receives BM_CLICK, and that message
    // itself does nothing when the control is disabled.
    if (Live(control) && !control->isDialog && detail::Reachable(control)) {
        SendMessageW(control, BM_CLICK, 0, 0);
    }
}

void UserSelect(HWND comboBox, int index) {
    if (!Live(comboBox) || comboBox->kind != ControlKind::ComboBox || !detail::Reachable(comboBox)) {
        return;
    }
    // An index the combo box refuses sends no CBN_SELCHANGE, but CB_SETCURSEL has already cleared
    // the selection by then.
    if (SendMessageW(comboBox, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) {
        return;
    }
    SendMessageW(comboBox->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(comboBox->id), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(comboBox));
}

void UserSlide(HWND slider, int position) {
    if (!Live(slider) || slider->kind != ControlKind::Slider || !detail::Reachable(slider)) {
        return;
    }
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    // TBM_SETPOS has already clamped the position, so the notification carries the clamped value
    // cut to 16 bits.
    const auto at = static_cast<WORD>(slider->position);
    SendMessageW(slider->parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, at), reinterpret_cast<LPARAM>(slider));
    // The parent's handler may destroy the slider, so the end-of-track message goes out only while
    // the slider still lives.
    if (Live(slider)) {
        SendMessageW(slider->parent, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                     reinterpret_cast<LPARAM>(slider));
    }
}

void UserType(HWND edit, const std::u16string& text) {
    if (!Live(edit) || edit->kind != ControlKind::Edit || edit->readOnly || !detail::Reachable(edit)) {
        return;
    }
    // An edit box for numbers refuses other characters as the user types them.
    if ((edit->style & ES_NUMBER) != 0 &&
        std::any_of(text.begin(), text.end(), [](char16_t c) { return c < u'0' || c > u'9'; })) {
        MessageBeep(MB_OK);
        return;
    }
    // Follows the order of a user's edit: focus, new text, EN_CHANGE, then loss of focus with
    // EN_KILLFOCUS once the control is known to still live.
    SetFocus(edit);
    SetWindowTextW(edit, text.c_str());
    const WORD id = static_cast<WORD>(edit->id);
    SendMessageW(edit->parent, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
    if (Live(edit)) {
        SetFocus(nullptr);
        SendMessageW(edit->parent, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
    }
}

void UserHotKey(HWND hwnd, int id) {
    // WM_HOTKEY goes straight to hwnd, with the hot-key id in wParam.
    SendMessageW(hwnd, WM_HOTKEY, static_cast<WPARAM>(id), 0);
}

}  // namespace kv::ui
