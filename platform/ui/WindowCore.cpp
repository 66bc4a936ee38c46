// Windows: creation from templates, destruction, text, state, placement and message dispatch.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/ui/WindowObject.h"

namespace {

// Guards g_live, g_topLevel and g_focus; the windows' own fields are read and written without it,
// on the window's thread.
std::mutex g_windowsLock;
// Every window created and not yet destroyed; most calls test membership here first, so a
// destroyed handle gives 0 or null instead of its fields being read.
std::unordered_set<HWND> g_live;
std::vector<HWND> g_topLevel;  // creation order
// A single focus shared by all threads, not one per thread.
HWND g_focus = nullptr;
std::atomic<kv::ui::Renderer*> g_renderer{nullptr};

// Windows destroyed inside a message of this thread; freed once no message is in progress.
thread_local int t_dispatchDepth = 0;
// Each SendMessageW and DestroyWindow raises t_dispatchDepth; only the call that brings it back to
// 0 frees this list, so a procedure that destroys its own window can still return through code
// holding that handle.
thread_local std::vector<HWND> t_destroyed;

void FreeDestroyed() {
    for (HWND hwnd : t_destroyed) {
        delete hwnd;
    }
    t_destroyed.clear();
}

// Registers the window but does not add it to the parent's children; the caller does that after
// filling in its fields.
HWND Create(HWND parent) {
    HWND hwnd = new HWND__;
    hwnd->parent = parent;
    hwnd->thread = std::this_thread::get_id();
    std::lock_guard guard(g_windowsLock);
    g_live.insert(hwnd);
    if (!parent) {
        g_topLevel.push_back(hwnd);
    }
    return hwnd;
}

std::u16string Text(const WCHAR* text) {
    return text ? std::u16string(text) : std::u16string();
}

// Drops the window's timers and queued messages before it leaves the live set, and clears focus if
// it held it.
void Unregister(HWND hwnd) {
    kv::ui::detail::ForgetWindowMessages(hwnd);
    std::lock_guard guard(g_windowsLock);
    g_live.erase(hwnd);
    std::erase(g_topLevel, hwnd);
    if (g_focus == hwnd) {
        g_focus = nullptr;
    }
}

// Order: WM_DESTROY to a dialog while it and its controls are still live (controls get none), then
// each child depth-first, then the renderer, so it hears children before parents, then removal and
// queueing for deletion.
void Destroy(HWND hwnd) {
    if (hwnd->isDialog) {
        SendMessageW(hwnd, WM_DESTROY, 0, 0);
    }
    // A copy, since a child dialog's WM_DESTROY handler may call DestroyWindow on a sibling, which
    // erases it from hwnd->children; such siblings then fail the Live check and are skipped.
    const std::vector<HWND> children = hwnd->children;
    for (HWND child : children) {
        if (kv::ui::detail::Live(child)) {
            Destroy(child);
        }
    }
    if (auto* renderer = kv::ui::detail::CurrentRenderer()) {
        renderer->WindowDestroyed(hwnd);
    }
    Unregister(hwnd);
    t_destroyed.push_back(hwnd);
}

}  // namespace

namespace kv::ui::detail {

// Returns the handle itself or null, so callers can test and bind in one step.
HWND Live(HWND hwnd) {
    std::lock_guard guard(g_windowsLock);
    return g_live.contains(hwnd) ? hwnd : nullptr;
}

void Changed(HWND hwnd) {
    if (auto* renderer = CurrentRenderer()) {
        renderer->WindowChanged(hwnd);
    }
}

// True only when the window and each ancestor is both visible and enabled.
bool Reachable(HWND hwnd) {
    for (HWND at = hwnd; at; at = at->parent) {
        if (!at->visible || !at->enabled) {
            return false;
        }
    }
    return true;
}

Renderer* CurrentRenderer() {
    return g_renderer.load();
}

}  // namespace kv::ui::detail

namespace kv::ui {

void SetRenderer(Renderer* renderer) {
    g_renderer = renderer;
}

// A copy of the fields at this moment; focused compares against the one global focus.
bool DescribeWindow(HWND hwnd, WindowState& state) {
    if (!detail::Live(hwnd)) {
        return false;
    }
    state = WindowState{};
    state.hwnd = hwnd;
    state.isDialog = hwnd->isDialog;
    state.id = hwnd->id;
    state.kind = hwnd->kind;
    state.rect = hwnd->rect;
    state.caption = hwnd->text;
    state.visible = hwnd->visible;
    state.enabled = hwnd->enabled;
    state.focused = GetFocus() == hwnd;
    state.style = hwnd->style;
    state.tooltip = hwnd->tooltip;
    state.checked = hwnd->checked;
    state.items = hwnd->items;
    state.selection = hwnd->selection;
    state.rangeMin = hwnd->rangeMin;
    state.rangeMax = hwnd->rangeMax;
    state.position = hwnd->position;
    state.children = hwnd->children;
    return true;
}

// A copy taken under the lock; it lists top-level windows of every thread.
std::vector<HWND> TopLevelWindows() {
    std::lock_guard guard(g_windowsLock);
    return g_topLevel;
}

}  // namespace kv::ui

// Null when the template is missing or a given parent is no longer live.
HWND CreateDialogParamW(HINSTANCE instance, int dialogId, HWND parent, DLGPROC proc, LPARAM param) {
    const DialogTemplate* dialog = kv::ui::FindDialog(instance, dialogId);
    if (!dialog || (parent && !kv::ui::detail::Live(parent))) {
        return nullptr;
    }
    HWND hwnd = Create(parent);
    hwnd->isDialog = true;
    hwnd->id = dialog->id;
    hwnd->rect = dialog->rect;
    hwnd->text = Text(dialog->caption);
    hwnd->style = dialog->style;
    // A dialog template's default style is 0, so it starts hidden unless WS_VISIBLE is given;
    // controls default to visible.
    hwnd->visible = (dialog->style & WS_VISIBLE) != 0;
    hwnd->enabled = (dialog->style & WS_DISABLED) == 0;
    hwnd->proc = proc;
    if (parent) {
        parent->children.push_back(hwnd);
    }
    for (const ControlTemplate& control : dialog->controls) {
        HWND child = Create(hwnd);
        child->id = control.id;
        child->kind = control.kind;
        child->rect = control.rect;
        child->text = Text(control.caption);
        child->style = control.style;
        child->visible = (control.style & WS_VISIBLE) != 0;
        child->enabled = (control.style & WS_DISABLED) == 0;
        child->readOnly = (control.style & ES_READONLY) != 0;
        hwnd->children.push_back(child);
    }
    // The renderer hears once, for the dialog with its controls already attached, and before
    // WM_INITDIALOG.
    if (auto* renderer = kv::ui::detail::CurrentRenderer()) {
        renderer->WindowCreated(hwnd);
    }
    SendMessageW(hwnd, WM_INITDIALOG, 0, param);
    // Live again: if the procedure destroyed the dialog during WM_INITDIALOG the caller gets null.
    return kv::ui::detail::Live(hwnd);
}

BOOL DestroyWindow(HWND hwnd) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    // Detach first so the parent's child list never holds a dying window; a top-level window has
    // no live parent to detach from.
    if (HWND parent = kv::ui::detail::Live(hwnd->parent)) {
        std::erase(parent->children, hwnd);
    }
    // Held raised over the whole walk so nothing is freed while Destroy still sends WM_DESTROY;
    // when called inside a message, the outer SendMessageW does the freeing.
    ++t_dispatchDepth;
    Destroy(hwnd);
    if (--t_dispatchDepth == 0) {
        FreeDestroyed();
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return kv::ui::detail::Live(hwnd) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    return kv::ui::detail::Live(hwnd) ? kv::ui::detail::Live(hwnd->parent) : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!kv::ui::detail::Live(dialog)) {
        return nullptr;
    }
    for (HWND child : dialog->children) {
        if (child->id == id) {
            return child;
        }
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    return kv::ui::detail::Live(hwnd) ? hwnd->id : 0;
}

// Controls are handled by ControlMessage; a dialog's text messages go there too, so its DLGPROC
// never sees them; other dialog messages go to the procedure, or give 0 without one.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!kv::ui::detail::Live(hwnd)) {
        return 0;
    }
    ++t_dispatchDepth;
    LRESULT result = 0;
    if (!hwnd->isDialog) {
        result = kv::ui::detail::ControlMessage(hwnd, message, wParam, lParam);
    } else if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH) {
        result = kv::ui::detail::ControlMessage(hwnd, message, wParam, lParam);
    } else if (hwnd->proc) {
        result = hwnd->proc(hwnd, message, wParam, lParam);
    }
    if (--t_dispatchDepth == 0) {
        FreeDestroyed();
    }
    return result;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, WCHAR* text, int length) {
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(std::max(length, 0)),
                                         reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND hwnd) {
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Returns the previous disabled state (TRUE if it was disabled); the renderer is told only on a
// real change.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    const bool wasDisabled = !hwnd->enabled;
    if (hwnd->enabled != (enable != 0)) {
        hwnd->enabled = enable != 0;
        kv::ui::detail::Changed(hwnd);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    return kv::ui::detail::Live(hwnd) && hwnd->enabled ? TRUE : FALSE;
}

// Any command but SW_HIDE shows, SW_SHOWNORMAL included; returns whether it was visible before.
BOOL ShowWindow(HWND hwnd, int command) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    const bool wasVisible = hwnd->visible;
    if (hwnd->visible != (command != SW_HIDE)) {
        hwnd->visible = command != SW_HIDE;
        kv::ui::detail::Changed(hwnd);
    }
    return wasVisible ? TRUE : FALSE;
}

// Unlike the window's own flag (ShowWindow, DescribeWindow), a hidden ancestor makes this FALSE.
BOOL IsWindowVisible(HWND hwnd) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    for (HWND at = hwnd; at; at = at->parent) {
        if (!at->visible) {
            return FALSE;
        }
    }
    return TRUE;
}

// Null clears focus; a dead handle leaves focus as it was and returns null. The renderer is not
// told.
HWND SetFocus(HWND hwnd) {
    std::lock_guard guard(g_windowsLock);
    if (hwnd && !g_live.contains(hwnd)) {
        return nullptr;
    }
    const HWND previous = g_focus;
    g_focus = hwnd;
    return previous;
}

HWND GetFocus() {
    std::lock_guard guard(g_windowsLock);
    return g_focus;
}

// Z order is ignored. Negative sizes become 0, and with SWP_NOSIZE the old size is kept from the
// new left/top: rect {10,10,110,60} with SWP_NOSIZE and x=y=0 becomes {0,0,100,50}. The renderer
// is told even when nothing changed.
BOOL SetWindowPos(HWND hwnd, HWND /*insertAfter*/, int x, int y, int width, int height, UINT flags) {
    if (!kv::ui::detail::Live(hwnd)) {
        return FALSE;
    }
    RECT& rect = hwnd->rect;
    const LONG oldWidth = rect.right - rect.left;
    const LONG oldHeight = rect.bottom - rect.top;
    if ((flags & SWP_NOMOVE) == 0) {
        rect.left = x;
        rect.top = y;
    }
    const LONG newWidth = (flags & SWP_NOSIZE) ? oldWidth : std::max(width, 0);
    const LONG newHeight = (flags & SWP_NOSIZE) ? oldHeight : std::max(height, 0);
    rect.right = rect.left + newWidth;
    rect.bottom = rect.top + newHeight;
    kv::ui::detail::Changed(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

// Only the size: a rect of {10,10,110,60} gives {0,0,100,50}.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!kv::ui::detail::Live(hwnd) || !rect) {
        return FALSE;
    }
    *rect = RECT{0, 0, hwnd->rect.right - hwnd->rect.left, hwnd->rect.bottom - hwnd->rect.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!kv::ui::detail::Live(hwnd) || !rect) {
        return FALSE;
    }
    *rect = hwnd->rect;
    return TRUE;
}

// Only GWLP_USERDATA is stored; returns the previous value, and 0 for any other index without
// storing.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    if (!kv::ui::detail::Live(hwnd) || index != GWLP_USERDATA) {
        return 0;
    }
    return std::exchange(hwnd->userData, value);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    return kv::ui::detail::Live(hwnd) && index == GWLP_USERDATA ? hwnd->userData : 0;
}

// Null text is stored as empty, which shows no tooltip.
void SetToolTipText(HWND control, const WCHAR* text) {
    if (!kv::ui::detail::Live(control)) {
        return;
    }
    control->tooltip = Text(text);
    kv::ui::detail::Changed(control);
}
