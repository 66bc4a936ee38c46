/*
 * Implements the dialog model the pages edit: controls kept in insertion order and looked up by
 * id, debug lines kept and echoed, and the number parser the pages use for edit text.
 */
#include "proppage/PageModel.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kv::proppage {

const char* KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Static:
            return "static";
        case ControlKind::Button:
            return "button";
        case ControlKind::CheckBox:
            return "checkbox";
        case ControlKind::RadioButton:
            return "radio";
        case ControlKind::ComboBox:
            return "combobox";
        case ControlKind::Slider:
            return "slider";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::GroupBox:
            return "group";
        case ControlKind::TabButton:
            return "tab";
    }
    return "?";
}

// Keeps the line, cut to 255 characters, for callers to inspect, and echoes the kept copy to
// stderr.
void PageSignals::Debug(const std::string& line) {
    // A debug line is at most 255 characters, like the formatted buffer it comes from.
    debugLines.push_back(line.substr(0, 255));
    std::fprintf(stderr, "[QELPROP] %s\n", debugLines.back().c_str());
}

// The returned reference stays valid only until the next Add, because push_back may reallocate the
// vector.
Control& Dialog::Add(int id, ControlKind kind, std::string caption, bool enabled) {
    Control control;
    control.id = id;
    control.kind = kind;
    control.caption = std::move(caption);
    control.enabled = enabled;
    m_controls.push_back(std::move(control));
    return m_controls.back();
}

// A linear scan; with duplicate ids the first control added wins.
Control* Dialog::Find(int id) {
    for (auto& control : m_controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

const Control* Dialog::Find(int id) const {
    for (const auto& control : m_controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

// Throws std::logic_error naming the dialog and the id instead of returning null.
Control& Dialog::At(int id) {
    Control* control = Find(id);
    if (!control) {
        throw std::logic_error("dialog " + std::to_string(m_dialogId) + " has no control " +
                               std::to_string(id));
    }
    return *control;
}

// An id outside the group clears every member, which the pages use to show no choice.
void Dialog::CheckRadio(const std::vector<int>& group, int id) {
    for (int member : group) {
        SetChecked(member, member == id);
    }
}

// Leading spaces and one sign are skipped, and a 0x prefix switches to hex only when digits may
// follow. Trailing text is ignored: "12abc" gives 12 and " -0x10" gives -16. Values above
// 0xFFFFFFFF fail, and the result is reduced to a LONG, so "0xFFFFFFFF" gives -1.
bool ParseEditNumber(const std::string& text, LONG& value) {
    std::string_view view(text);
    while (!view.empty() && view.front() == ' ') {
        view.remove_prefix(1);
    }
    bool negative = false;
    if (!view.empty() && (view.front() == '-' || view.front() == '+')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    int base = 10;
    if (view.size() > 2 && view[0] == '0' && (view[1] == 'x' || view[1] == 'X')) {
        base = 16;
        view.remove_prefix(2);
    }
    long long parsed = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed, base);
    if (error != std::errc() || end == view.data() || parsed > 0xFFFFFFFFLL) {
        return false;
    }
    value = static_cast<LONG>(negative ? -parsed : parsed);
    return true;
}

}  // namespace kv::proppage
