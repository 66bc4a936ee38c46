// kvcap pages: the property page of the started device's filter as an application opens it: the
// page created through the class store from its registered CLSID, connected to the filter object,
// activated headless; once its first timers have ticked (the container at 100 ms and 1000 ms, the
// children's first ticks) every window of it is listed as the window layer holds it.
#include <CLI/CLI.hpp>
#include <string>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/com/PropertyFrame.h"
#include "platform/registry/RegistryHost.h"
#include "platform/registry/ValueName.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowModel.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/PagesCommand.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"

namespace kvcap {

namespace {

// The page the filters list among their property pages.
constexpr CLSID kCustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");
// The control id AppendDialog reads as the language selector, and only when that control is a
// combobox; its selection feeds LanguageOfIndex.
constexpr int kLanguageSelector = 19211;

// Long enough for the container's status and tooltip timers and every child's first tick.
constexpr ULONG kFirstTicksMs = 1100;

// Text that does not convert to UTF-8 shows as "?" rather than failing the dump.
std::string Utf8(const std::u16string& text) {
    return kv::registry::ToUtf8(text).value_or("?");
}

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

// Dialog ids outside this list print as "?", both in the JSON and in the text.
const char* PageName(int dialogId) {
    switch (dialogId) {
        case 1110:
            return "container";
        case 19003:
            return "device";
        case 19006:
            return "receiver";
        case 19004:
            return "driver";
        case 19008:
            return "encoder";
        default:
            return "?";
    }
}

// The kinds whose value is their check state; a plain Button is not among them, so ValueOf gives
// it 0.
bool IsButton(ControlKind kind) {
    return kind == ControlKind::CheckBox || kind == ControlKind::RadioButton ||
           kind == ControlKind::TabButton;
}

// What a control shows as its value: the check, the slider's position or the selected entry.
int ValueOf(const kv::ui::WindowState& control) {
    // Only BST_CHECKED counts as 1, so an indeterminate check also gives 0; a combobox's selection
    // is passed on unchanged, even when it indexes no item.
    if (IsButton(control.kind)) {
        return control.checked == BST_CHECKED ? 1 : 0;
    }
    if (control.kind == ControlKind::Slider) {
        return control.position;
    }
    if (control.kind == ControlKind::ComboBox) {
        return control.selection;
    }
    return 0;
}

Json ControlJson(const kv::ui::WindowState& control) {
    Json out;
    out["id"] = control.id;
    out["kind"] = KindName(control.kind);
    out["caption"] = Utf8(control.caption);
    out["value"] = ValueOf(control);
    out["enabled"] = control.enabled;
    out["visible"] = control.visible;
    out["tooltip"] = Utf8(control.tooltip);
    if (!control.items.empty()) {
        Json items = Json::array();
        for (const auto& item : control.items) {
            items.push_back(Utf8(item));
        }
        out["items"] = items;
    }
    return out;
}

void AppendControlText(const kv::ui::WindowState& control, std::string& text) {
    // Fixed columns: the id right-aligned in five, the kind in eight, "off" only for a disabled
    // control, then the caption.
    Appendf(text, "  %5d %-8s %-3s %s", control.id, KindName(control.kind), control.enabled ? "" : "off",
            Utf8(control.caption).c_str());
    if (IsButton(control.kind)) {
        Appendf(text, " [%s]", control.checked == BST_CHECKED ? "x" : " ");
    } else if (control.kind == ControlKind::Slider) {
        Appendf(text, " = %d", control.position);
    } else if (control.kind == ControlKind::ComboBox && control.selection >= 0 &&
               static_cast<size_t>(control.selection) < control.items.size()) {
        Appendf(text, " = %s", Utf8(control.items[static_cast<size_t>(control.selection)]).c_str());
    }
    if (!control.tooltip.empty()) {
        Appendf(text, "   (%s)", Utf8(control.tooltip).c_str());
    }
    text += '\n';
}

// The page's windows: the container dialog, then the child dialogs it made, each with its
// controls in template order.
struct PageDump {
    Json pages = Json::array();
    std::string text;
    // Both stay -1 when no checked tab button or no language combobox is found; one dump is shared
    // by every dialog visited, so a later dialog can overwrite what an earlier one set.
    int tab = -1;
    int languageIndex = -1;
};

// Lists one dialog's controls and then, depth first, every child dialog; a window DescribeWindow
// cannot read is skipped together with everything under it.
void AppendDialog(HWND dialog, PageDump& dump) {
    kv::ui::WindowState state;
    if (!kv::ui::DescribeWindow(dialog, state)) {
        return;
    }
    Json page;
    page["dialog"] = state.id;
    page["name"] = PageName(state.id);
    page["visible"] = state.visible;
    Appendf(dump.text, "%s page (dialog %d)%s\n", PageName(state.id), state.id,
            state.visible ? "" : ", hidden");
    Json controls = Json::array();
    std::vector<HWND> dialogs;
    int tabIndex = 0;
    for (HWND child : state.children) {
        kv::ui::WindowState control;
        if (!kv::ui::DescribeWindow(child, control)) {
            continue;
        }
        // Child dialogs are held back so that this dialog's controls stay together in the text
        // before the nested dialog's heading.
        if (control.isDialog) {
            dialogs.push_back(child);
            continue;
        }
        // Tab buttons are counted in child order within this dialog; for example, with three tabs
        // and the second checked, tab becomes 1.
        if (control.kind == ControlKind::TabButton) {
            if (control.checked == BST_CHECKED) {
                dump.tab = tabIndex;
            }
            ++tabIndex;
        }
        if (control.id == kLanguageSelector && control.kind == ControlKind::ComboBox) {
            dump.languageIndex = control.selection;
        }
        controls.push_back(ControlJson(control));
        AppendControlText(control, dump.text);
    }
    page["controls"] = controls;
    dump.pages.push_back(page);
    for (HWND child : dialogs) {
        AppendDialog(child, dump);
    }
}

// The language the selector shows: 0 English, 2052 simplified, 1028 traditional Chinese.
ULONG LanguageOfIndex(int index) {
    // For example, index 1 gives 2052; -1 (no selector found) and 0 both give 0.
    return index == 1 ? 2052 : index == 2 ? 1028 : 0;
}

// Names the class and the store file it was expected in, and points to kvcap register.
Outcome NotRegistered() {
    const std::string clsid = kv::guid::ToString(kCustomPropertyPage);
    return Outcome::Failed(STATUS_OBJECT_NAME_NOT_FOUND,
                           "the property page " + clsid + " is not registered in " +
                               (kv::registry::StoreDirectory() / "classes.reg").string() +
                               ": run kvcap register first");
}

}  // namespace

CLI::App* AddPagesCommand(CLI::App& app, PagesArgs& args) {
    auto* pages = app.add_subcommand(
        "pages",
        "Open the property page on the device (through its registered class) and show every control");
    pages->add_option("--filter", args.filter, "Filter index (default: the first with the custom set)");
    return pages;
}

Outcome RunPages(const GlobalOptions& options, const PagesArgs& args) {
    Outcome failure;
    // When the device cannot be started, failure holds the reason and there is no device to close.
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    // Whatever the start outcome is, the device is closed at the end, and the first failure is
    // returned.
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        PropFilters filters;
        if (PropFilter* filter = filters.Pick(args.filter, outcome)) {
            IUnknown* object = nullptr;
            // The filter object is created for the custom property set and the page is connected
            // to it; if creation fails, Open is skipped and the error cases below report it.
            HRESULT hr = kv::com::CreateKsFilterObject(filter->path, {CUSTOM_PROPSETID}, &object);
            kv::com::PropertyFrame frame;
            if (SUCCEEDED(hr)) {
                hr = frame.Open(kCustomPropertyPage, object);
            }
            // REGDB_E_CLASSNOTREG, from either step, gets the register hint; any other failing
            // HRESULT is reported in hex.
            if (hr == REGDB_E_CLASSNOTREG) {
                outcome = NotRegistered();
            } else if (FAILED(hr)) {
                outcome =
                    Outcome::Failed(STATUS_UNSUCCESSFUL, "the property page could not be opened: HRESULT " +
                                                             Hex32(static_cast<ULONG>(hr)));
            } else {
                // Pumps messages for 1100 ms so the page's timers run before its windows are read;
                // read earlier, the controls would show their state before the first ticks.
                kv::ui::RunMessagesFor(kFirstTicksMs);
                PageDump dump;
                AppendDialog(frame.PageWindow(), dump);
                Json out;
                // The status is set here as hex text, so the result goes through PrintResultAsIs
                // and not PrintResult, which would replace it with the STATUS_ name.
                out["status"] = Hex32(STATUS_SUCCESS);
                out["filter"] = filter->index;
                out["language"] = LanguageOfIndex(dump.languageIndex);
                out["tab"] = dump.tab;
                out["pages"] = dump.pages;
                // Drops the final newline, since PrintResultAsIs adds one.
                if (!dump.text.empty()) {
                    dump.text.pop_back();
                }
                PrintResultAsIs(options, out, dump.text);
            }
            // Close runs whether or not the page opened; Release runs only when an object was
            // created.
            frame.Close();
            if (object) {
                object->Release();
            }
            // The server goes once nothing of it is alive, as an application's COM frees it.
            CoFreeUnusedLibraries();
        }
    }
    // The command's own failure is reported ahead of one from closing the device.
    return FirstFailure(outcome, device->Close());
}

}  // namespace kvcap
