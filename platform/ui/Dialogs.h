// What a page asks of the user outside its own window: message boxes, beeps and file dialogs.
// Each goes to the installed renderer (Renderer.h); headless, a message box answers its default
// button, a file dialog is cancelled unless a test answers it, and every one is recorded so that
// a test can see what the user would have been shown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

// MessageBox types and answers.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);
BOOL MessageBeep(UINT type);

// File dialogs.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    // Pairs of (description, pattern) strings, each terminated, the list ended by an empty one.
    const WCHAR* lpstrFilter;
    WCHAR* lpstrFile;  // in: initial name; out: the chosen path
    DWORD nMaxFile;    // characters of lpstrFile, terminator included
    const WCHAR* lpstrInitialDir;
    const WCHAR* lpstrTitle;
    DWORD Flags;
    const WCHAR* lpstrDefExt;  // appended (with a dot) to a chosen name without extension
};

// TRUE with the path in lpstrFile when the user chose one; FALSE when cancelled or when the path
// does not fit nMaxFile.
BOOL GetOpenFileNameW(OPENFILENAMEW* dialog);
BOOL GetSaveFileNameW(OPENFILENAMEW* dialog);

namespace kv::ui {

// One request made of the user, as recorded.
struct UserPrompt {
    enum class Kind { MessageBox, Beep, OpenFile, SaveFile };
    Kind kind;
    std::u16string text;     // message box text, file dialog initial path
    std::u16string caption;  // message box caption, file dialog title
    UINT type = 0;           // message box / beep type
    std::u16string filter;   // file dialogs: the filter pairs joined with '|'
    std::u16string initialDir;
    int answer = 0;  // the message box's answer, 1 when a file was chosen
};

// Every prompt since the last call, oldest first (the record is then emptied).
std::vector<UserPrompt> TakePrompts();

// A test's answer to the next file dialogs: the path to choose, or nullopt to cancel. Consulted
// before the renderer; cleared with a null function.
using FileDialogAnswer = std::function<std::optional<std::u16string>(const UserPrompt& prompt)>;
void SetFileDialogAnswer(FileDialogAnswer answer);
// A test's answer to the next message boxes (default: the first button of the type).
using MessageBoxAnswer = std::function<int(const UserPrompt& prompt)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

}  // namespace kv::ui
