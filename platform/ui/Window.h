// A small window-and-control layer with the semantics dialog-based property pages are written
// against: windows made from dialog templates, controls addressed by id, messages sent to a
// window's procedure, timers on the platform clock, tooltips. Windows belong to the thread that
// created them and are used from it (timers and posted messages are delivered by that thread's
// message loop, see MessageLoop.h). Headless: a renderer may draw them (Renderer.h).
#pragma once

#include <cstdint>

#include "platform/com/ComBase.h"
#include "platform/com/Geometry.h"

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WORD = std::uint16_t;
using LANGID = WORD;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A dialog procedure: nonzero when it handled the message. For WM_INITDIALOG the lParam is the
// creation parameter.
using DLGPROC = INT_PTR (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

constexpr WORD LOWORD(std::uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
constexpr LANGID MAKELANGID(WORD primary, WORD sub) {
    return static_cast<LANGID>((sub << 10) | primary);
}

// Messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;  // lParam: const WCHAR*
inline constexpr UINT WM_GETTEXT = 0x000D;  // wParam: buffer length, lParam: WCHAR*
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_INITDIALOG = 0x0110;  // lParam: the creation parameter
inline constexpr UINT WM_COMMAND = 0x0111;  // wParam: MAKEWPARAM(control id, notification), lParam: control
inline constexpr UINT WM_TIMER = 0x0113;    // wParam: timer id
inline constexpr UINT WM_HSCROLL = 0x0114;  // wParam: MAKEWPARAM(code, position), lParam: slider
inline constexpr UINT WM_HOTKEY = 0x0312;   // wParam: hot key id
inline constexpr UINT WM_USER = 0x0400;

// WM_COMMAND notifications.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;

// Buttons, check boxes and radio buttons.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;  // as a user's click: checks as the kind does, then BN_CLICKED
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

// Combo boxes (drop-down lists).
inline constexpr UINT CB_ADDSTRING = 0x0143;  // lParam: const WCHAR*; the new index
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;  // CB_ERR when none
inline constexpr UINT CB_GETLBTEXT = 0x0148;  // wParam: index, lParam: WCHAR* (CB_GETLBTEXTLEN + 1)
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;  // wParam: index (-1: end)
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;  // wParam: index (-1: none); no notification
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr LRESULT CB_ERR = -1;

// Sliders (trackbars).
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;       // wParam: redraw, lParam: position (clamped)
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;     // lParam: MAKEWPARAM(min, max)
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;  // lParam: min
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;  // lParam: max
// WM_HSCROLL codes.
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// Edit boxes.
inline constexpr UINT EM_LIMITTEXT = 0x00C5;  // wParam: characters (0: the default of 32767)
inline constexpr UINT EM_SETREADONLY = 0x00CF;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNORMAL = 1;

// SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;

inline constexpr int GWLP_USERDATA = -21;

// Windows and dialogs.
// Creates the dialog `dialogId` of the module's resources (see Resources.h) as a child of
// `parent` (null: a top-level window), with every control of its template, then sends
// WM_INITDIALOG with `param`. Hidden until shown unless the template is visible. Null when the
// module has no such dialog.
HWND CreateDialogParamW(HINSTANCE instance, int dialogId, HWND parent, DLGPROC proc, LPARAM param);
// Sends WM_DESTROY to the window, then destroys its children the same way, and frees them all
// with their timers and posted messages. Within a message of the window itself the memory is
// freed once that message returns; IsWindow is false at once.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);

// Sends a message to a window's procedure (a dialog's DLGPROC, or a control's built-in handling)
// and returns its result. Messages to a destroyed window give 0.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window's message loop.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text);
int GetWindowTextW(HWND hwnd, WCHAR* text, int length);
int GetWindowTextLengthW(HWND hwnd);
BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text);
UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* text, int length);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and unchecks every other radio button with an id in [first, last].
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Positions are in the parent's client coordinates; client rectangles start at (0, 0).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetClientRect(HWND hwnd, RECT* rect);
// The window's rectangle in its parent's client coordinates (screen for a top-level window).
BOOL GetWindowRect(HWND hwnd, RECT* rect);

using LONG_PTR = std::intptr_t;
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);

// Timers: WM_TIMER(id) every `elapse` ms of the platform clock, delivered by the window's message
// loop. Setting an existing id restarts it. A timer callback is not supported (pass null).
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Tooltips: the text shown when the pointer rests on a control (null or empty: none).
void SetToolTipText(HWND control, const WCHAR* text);

// The user-interface language: what a page's string lookups use when they name no language.
LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID language);
