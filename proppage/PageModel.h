// The controls of one dialog as the page code holds them: what a window layer draws and what a
// test or a script reads back. User actions arrive as the messages a window would send.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/NtTypes.h"

namespace kv::proppage {

enum class ControlKind { Static, Button, CheckBox, RadioButton, ComboBox, Slider, Edit, GroupBox, TabButton };

const char* KindName(ControlKind kind);

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    std::string caption;             // label or static/edit text
    int value = 0;                   // check state, slider position or selected index
    std::vector<std::string> items;  // combo box entries
    bool enabled = true;
    bool visible = true;
    std::string tooltip;
    int rangeMin = 0;
    int rangeMax = 255;
};

// What the pages ask of the platform besides the driver: beeps and debug lines, kept so that a
// caller (a test, kvcap) sees them.
struct PageSignals {
    struct Beep {
        ULONG frequency;
        ULONG milliseconds;
    };
    std::vector<Beep> beeps;
    std::vector<std::string> debugLines;
    // Message boxes the pages put up, owned by the container; `type` carries the MB_ bits.
    struct Notice {
        std::string text;
        std::string caption;
        ULONG type;
    };
    std::vector<Notice> notices;

    void Debug(const std::string& line);
};

class Dialog {
  public:
    explicit Dialog(int dialogId) : m_dialogId(dialogId) {}
    int DialogId() const { return m_dialogId; }

    Control& Add(int id, ControlKind kind, std::string caption = {}, bool enabled = true);
    Control* Find(int id);
    const Control* Find(int id) const;
    Control& At(int id);  // the control must exist
    const std::vector<Control>& Controls() const { return m_controls; }
    // For a window layer that reads the user's edits back into the model.
    std::vector<Control>& Controls() { return m_controls; }

    void SetText(int id, const std::string& text) { At(id).caption = text; }
    const std::string& Text(int id) { return At(id).caption; }
    void SetChecked(int id, bool checked) { At(id).value = checked ? 1 : 0; }
    bool Checked(int id) { return At(id).value != 0; }
    void Enable(int id, bool enabled) { At(id).enabled = enabled; }
    // Checks `id` and clears the other buttons of `group`.
    void CheckRadio(const std::vector<int>& group, int id);

    bool Visible() const { return m_visible; }
    void Show(bool visible) { m_visible = visible; }

  private:
    int m_dialogId;
    bool m_visible = true;
    std::vector<Control> m_controls;
};

// A number typed in an edit: decimal or 0x hex; nullopt-like false when it does not parse.
bool ParseEditNumber(const std::string& text, LONG& value);

}  // namespace kv::proppage
