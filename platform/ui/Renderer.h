// The seam between the window layer and a toolkit that draws it. The layer keeps all state and
// runs every message; a renderer is told what changed, draws from DescribeWindow, turns a user's
// action into the messages that action sends (a click is BM_CLICK, a selection CB_SETCURSEL
// plus WM_COMMAND/CBN_SELCHANGE to the parent, and so on: see UserActions below), and shows the
// message boxes and file dialogs. Without a renderer the layer runs headless.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/Dialogs.h"
#include "platform/ui/WindowModel.h"

namespace kv::ui {

class Renderer {
  public:
    virtual ~Renderer() = default;
    virtual void WindowCreated(HWND hwnd) = 0;
    // Caption, visibility, enabled state, position, check, items, selection, slider or tooltip.
    virtual void WindowChanged(HWND hwnd) = 0;
    // Sent before the window is freed (children first).
    virtual void WindowDestroyed(HWND hwnd) = 0;
    // The user's answer (IDOK, IDYES, ...).
    virtual int ShowMessageBox(HWND owner, const UserPrompt& prompt) = 0;
    virtual void Beep(UINT type) = 0;
    // The chosen path, or nullopt when cancelled.
    virtual std::optional<std::u16string> ShowFileDialog(HWND owner, const UserPrompt& prompt) = 0;
};

// Installs (or with null removes) the renderer for windows of every thread. Not owned.
void SetRenderer(Renderer* renderer);

// A user's actions on a control, sent as the user's input would send them (also for tests):
// Click: BM_CLICK (buttons, check boxes, radio and tab buttons).
void UserClick(HWND control);
// Select: sets the combo box's selection, then WM_COMMAND(CBN_SELCHANGE) to its parent.
void UserSelect(HWND comboBox, int index);
// Slide: moves the slider to `position` (clamped), then WM_HSCROLL(TB_THUMBTRACK, position) and
// WM_HSCROLL(TB_ENDTRACK) to its parent.
void UserSlide(HWND slider, int position);
// Type: replaces the edit box's text, then WM_COMMAND(EN_CHANGE) and, as focus leaves,
// WM_COMMAND(EN_KILLFOCUS) to its parent.
void UserType(HWND edit, const std::u16string& text);
// A registered hot key: WM_HOTKEY(id) to the window.
void UserHotKey(HWND hwnd, int id);

}  // namespace kv::ui
