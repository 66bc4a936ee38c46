// A module's user-interface resources as tables in its code: dialog templates (a dialog and its
// controls with ids, kinds, positions and captions) and string tables per language. A module
// registers its tables under its instance handle (in DllMain) and the window layer creates
// dialogs and loads strings from them.
#pragma once

#include <span>
#include <string>

#include "platform/ui/Window.h"

enum class ControlKind {
    Static,       // text
    Button,       // push button: BN_CLICKED
    CheckBox,     // toggles on a click, then BN_CLICKED
    RadioButton,  // checks itself and unchecks the radio buttons of its group, then BN_CLICKED
    ComboBox,     // drop-down list: CBN_SELCHANGE on a user's selection
    Slider,       // horizontal trackbar: WM_HSCROLL to its parent on a user's move
    Edit,         // single-line text: EN_CHANGE
    GroupBox,     // frame with a caption
    TabButton,    // a tab as a push-like check button: checks itself, unchecks the other tabs
                  // of its dialog, then BN_CLICKED
};

// Control style bits the layer understands.
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_GROUP = 0x00020000;  // first radio button of a group
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_NUMBER = 0x2000;  // an edit box that takes digits only
inline constexpr DWORD SS_CENTER = 0x0001;

// A control is shown when its style has WS_VISIBLE (the default style): give WS_VISIBLE with any
// other bits, e.g. WS_VISIBLE | ES_NUMBER.
struct ControlTemplate {
    int id;  // -1 for controls no code addresses (labels)
    ControlKind kind;
    RECT rect;  // in the dialog's client coordinates, pixels
    const WCHAR* caption;
    DWORD style = WS_VISIBLE;
};

struct DialogTemplate {
    int id;
    RECT rect;  // size of the client area; left/top place a top-level dialog
    const WCHAR* caption;
    std::span<const ControlTemplate> controls;
    DWORD style = 0;  // WS_VISIBLE: shown at creation
};

struct StringEntry {
    UINT id;
    const WCHAR* text;
};

struct StringTable {
    LANGID language;  // e.g. 3081, 2052, 1028
    std::span<const StringEntry> strings;
};

struct ResourceTable {
    std::span<const DialogTemplate> dialogs;
    std::span<const StringTable> stringTables;
};

// Registers (or, with null, forgets) the resources of a module. The tables must outlive the
// registration.
void RegisterModuleResources(HINSTANCE instance, const ResourceTable* resources);

// The string `id` of the language's table; when that table lacks it, of the first table that has
// it. 0 when no table has it, else the length copied (cut to `length` - 1, terminated); with
// `length` 0 the length of the string is returned and nothing is copied.
int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int length);
int LoadStringLanguageW(HINSTANCE instance, LANGID language, UINT id, WCHAR* buffer, int length);

namespace kv::ui {

// The string as a value; empty when absent.
std::u16string LoadResourceString(HINSTANCE instance, LANGID language, UINT id);
const DialogTemplate* FindDialog(HINSTANCE instance, int dialogId);

}  // namespace kv::ui
