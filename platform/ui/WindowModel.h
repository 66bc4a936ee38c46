// What a window holds, as a renderer draws it and a tool dumps it: a snapshot of a window and its
// controls, read on the window's thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Resources.h"

namespace kv::ui {

struct WindowState {
    HWND hwnd = nullptr;
    bool isDialog = false;                   // a dialog (made from a template); else a control
    int id = 0;                              // control id, or dialog id
    ControlKind kind = ControlKind::Static;  // controls only
    RECT rect{};                             // in the parent's client coordinates
    std::u16string caption;                  // window text
    bool visible = false;                    // own visibility flag (a hidden parent hides it too)
    bool enabled = true;
    bool focused = false;
    DWORD style = 0;
    std::u16string tooltip;
    UINT checked = BST_UNCHECKED;                    // buttons
    std::vector<std::u16string> items;               // combo box
    int selection = -1;                              // combo box
    int rangeMin = 0, rangeMax = 100, position = 0;  // slider
    std::vector<HWND> children;                      // in creation order
};

// The window's state; false when `hwnd` is not a window.
bool DescribeWindow(HWND hwnd, WindowState& state);

// Top-level windows (no parent) alive now, in creation order.
std::vector<HWND> TopLevelWindows();

}  // namespace kv::ui
