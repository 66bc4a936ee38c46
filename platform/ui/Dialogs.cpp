// Message boxes, beeps and file dialogs: recorded, then answered by a test, the renderer or the
// headless default.
#include "platform/ui/Dialogs.h"

#include <mutex>
#include <utility>

#include "platform/ui/WindowObject.h"

namespace {

// Guards the record and both test answers. Each answer is copied out under the lock and called
// only after the lock is released, so the std::mutex is never held while an answer runs.
std::mutex g_promptsLock;
std::vector<kv::ui::UserPrompt> g_prompts;
kv::ui::FileDialogAnswer g_fileAnswer;
kv::ui::MessageBoxAnswer g_messageAnswer;

void Record(const kv::ui::UserPrompt& prompt) {
    std::lock_guard guard(g_promptsLock);
    g_prompts.push_back(prompt);
}

std::u16string Text(const WCHAR* text) {
    return text ? std::u16string(text) : std::u16string();
}

// "desc\0pattern\0...\0\0" as "desc|pattern|...".
std::u16string JoinFilter(const WCHAR* filter) {
    std::u16string joined;
    if (!filter) {
        return joined;
    }
    // Each step skips one string and its terminator, and the empty string that ends the list stops
    // the loop. Example: "Text\0*.txt\0\0" becomes "Text|*.txt".
    for (const WCHAR* at = filter; *at; at += std::u16string_view(at).size() + 1) {
        if (!joined.empty()) {
            joined += u'|';
        }
        joined += at;
    }
    return joined;
}

BOOL FileDialog(OPENFILENAMEW* dialog, kv::ui::UserPrompt::Kind kind) {
    // Without a buffer to write into, the call fails and nothing is recorded.
    if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0) {
        return FALSE;
    }
    kv::ui::UserPrompt prompt{kind, Text(dialog->lpstrFile),         Text(dialog->lpstrTitle),
                              0,    JoinFilter(dialog->lpstrFilter), Text(dialog->lpstrInitialDir),
                              0};
    std::optional<std::u16string> chosen;
    kv::ui::FileDialogAnswer answer;
    {
        std::lock_guard guard(g_promptsLock);
        answer = g_fileAnswer;
    }
    // A test's answer takes precedence over the renderer. With neither, chosen stays empty and the
    // dialog counts as cancelled.
    if (answer) {
        chosen = answer(prompt);
    } else if (auto* renderer = kv::ui::detail::CurrentRenderer()) {
        chosen = renderer->ShowFileDialog(dialog->hwndOwner, prompt);
    }
    // The extension is added only when the part after the last '/' or '\\' has no dot. Example:
    // "out\\report" with "txt" becomes "out\\report.txt", while "out.d\\report.csv" is left as it
    // is.
    if (chosen && !chosen->empty() && dialog->lpstrDefExt && *dialog->lpstrDefExt) {
        const auto slash = chosen->find_last_of(u"/\\");
        const auto name = slash == std::u16string::npos ? 0 : slash + 1;
        if (chosen->find(u'.', name) == std::u16string::npos) {
            *chosen += u'.';
            *chosen += dialog->lpstrDefExt;
        }
    }
    // A path that does not fit the caller's buffer is not handed out cut short.
    const bool taken = chosen && !chosen->empty() && chosen->size() + 1 <= dialog->nMaxFile;
    // The record shows 1 only when a path is handed back, so a path too long for the buffer is
    // recorded the same way as a cancel.
    prompt.answer = taken ? 1 : 0;
    Record(prompt);
    if (!taken) {
        return FALSE;
    }
    std::copy(chosen->begin(), chosen->end(), dialog->lpstrFile);
    dialog->lpstrFile[chosen->size()] = u'\0';
    return TRUE;
}

int DefaultAnswer(UINT type) {
    // Only the low four bits select the buttons. MB_YESNO answers IDYES, and every other type
    // answers IDOK, MB_OKCANCEL included.
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

}  // namespace

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) {
    kv::ui::UserPrompt prompt{
        kv::ui::UserPrompt::Kind::MessageBox, Text(text), Text(caption), type, {}, {}, 0};
    kv::ui::MessageBoxAnswer answer;
    {
        std::lock_guard guard(g_promptsLock);
        answer = g_messageAnswer;
    }
    if (answer) {
        prompt.answer = answer(prompt);
    } else if (auto* renderer = kv::ui::detail::CurrentRenderer()) {
        prompt.answer = renderer->ShowMessageBox(owner, prompt);
    } else {
        prompt.answer = DefaultAnswer(type);
    }
    // Recorded once the answer is known, so the record carries it.
    Record(prompt);
    return prompt.answer;
}

BOOL MessageBeep(UINT type) {
    Record(kv::ui::UserPrompt{kv::ui::UserPrompt::Kind::Beep, {}, {}, type, {}, {}, 0});
    if (auto* renderer = kv::ui::detail::CurrentRenderer()) {
        renderer->Beep(type);
    }
    return TRUE;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* dialog) {
    return FileDialog(dialog, kv::ui::UserPrompt::Kind::OpenFile);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* dialog) {
    return FileDialog(dialog, kv::ui::UserPrompt::Kind::SaveFile);
}

namespace kv::ui {

std::vector<UserPrompt> TakePrompts() {
    std::lock_guard guard(g_promptsLock);
    // Swaps the record for an empty one under the lock, so each prompt is returned by exactly one
    // call.
    return std::exchange(g_prompts, {});
}

void SetFileDialogAnswer(FileDialogAnswer answer) {
    std::lock_guard guard(g_promptsLock);
    g_fileAnswer = std::move(answer);
}

void SetMessageBoxAnswer(MessageBoxAnswer answer) {
    std::lock_guard guard(g_promptsLock);
    g_messageAnswer = std::move(answer);
}

}  // namespace kv::ui
