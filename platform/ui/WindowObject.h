// The window objects behind HWND, shared by the parts of the window layer (not for its users).
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Renderer.h"
#include "platform/ui/Resources.h"

struct HWND__ {
    bool isDialog = false;
    int id = 0;
    ControlKind kind = ControlKind::Static;
    RECT rect{};
    std::u16string text;
    DWORD style = 0;
    bool visible = false;
    bool enabled = true;
    HWND parent = nullptr;
    std::vector<HWND> children;
    DLGPROC proc = nullptr;
    LONG_PTR userData = 0;
    std::u16string tooltip;
    std::thread::id thread;
    // Controls.
    UINT checked = BST_UNCHECKED;
    std::vector<std::u16string> items;
    std::vector<LPARAM> itemData;
    int selection = -1;
    int rangeMin = 0;
    int rangeMax = 100;
    int position = 0;
    size_t textLimit = 32767;
    bool readOnly = false;
};

namespace kv::ui::detail {

// The window when `hwnd` names a live one, else null.
HWND Live(HWND hwnd);
// Tells the renderer that the window changed.
void Changed(HWND hwnd);
// A control's own handling of a message.
LRESULT ControlMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Whether a user can reach the control: it and its ancestors are visible and enabled.
bool Reachable(HWND hwnd);
// Drops the timers and posted messages of a window being destroyed.
void ForgetWindowMessages(HWND hwnd);
Renderer* CurrentRenderer();

}  // namespace kv::ui::detail
