// kvcap pages: the property pages of the started device as their model holds them once the
// first timers have ticked (the container at 100 ms and 1000 ms, the children's first ticks).
#include <CLI/CLI.hpp>
#include <string>

#include "proppage/ContainerPage.h"
#include "proppage/FilterItems.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/PagesCommand.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"

namespace kvcap {

namespace {

// Long enough for the container's status and tooltip timers and every child's first tick.
constexpr ULONG kFirstTicksMs = 1100;

Json ControlJson(const kv::proppage::Control& control) {
    Json out;
    out["id"] = control.id;
    out["kind"] = kv::proppage::KindName(control.kind);
    out["caption"] = control.caption;
    out["value"] = control.value;
    out["enabled"] = control.enabled;
    out["visible"] = control.visible;
    out["tooltip"] = control.tooltip;
    if (!control.items.empty()) {
        out["items"] = control.items;
    }
    return out;
}

const char* PageName(int dialogId) {
    switch (dialogId) {
        case kv::proppage::ContainerPage::kDialogId:
            return "container";
        case kv::proppage::DriverPage::kDialogId:
            return "driver";
        case kv::proppage::EncoderPage::kDialogId:
            return "encoder";
        default:
            return "?";
    }
}

void AppendPage(const kv::proppage::Dialog& dialog, Json& pages, std::string& text) {
    Json page;
    page["dialog"] = dialog.DialogId();
    page["name"] = PageName(dialog.DialogId());
    page["visible"] = dialog.Visible();
    Json controls = Json::array();
    Appendf(text, "%s page (dialog %d)%s\n", PageName(dialog.DialogId()), dialog.DialogId(),
            dialog.Visible() ? "" : ", hidden");
    for (const auto& control : dialog.Controls()) {
        controls.push_back(ControlJson(control));
        Appendf(text, "  %5d %-8s %-3s %s", control.id, kv::proppage::KindName(control.kind),
                control.enabled ? "" : "off", control.caption.c_str());
        if (control.kind == kv::proppage::ControlKind::CheckBox ||
            control.kind == kv::proppage::ControlKind::RadioButton ||
            control.kind == kv::proppage::ControlKind::TabButton) {
            Appendf(text, " [%s]", control.value ? "x" : " ");
        } else if (control.kind == kv::proppage::ControlKind::Slider) {
            Appendf(text, " = %d", control.value);
        } else if (control.kind == kv::proppage::ControlKind::ComboBox && control.value >= 0 &&
                   static_cast<size_t>(control.value) < control.items.size()) {
            Appendf(text, " = %s", control.items[static_cast<size_t>(control.value)].c_str());
        }
        if (!control.tooltip.empty()) {
            Appendf(text, "   (%s)", control.tooltip.c_str());
        }
        text += '\n';
    }
    page["controls"] = controls;
    pages.push_back(page);
}

}  // namespace

CLI::App* AddPagesCommand(CLI::App& app, PagesArgs& args) {
    auto* pages = app.add_subcommand("pages", "Open the property pages on the device and show every control");
    pages->add_option("--filter", args.filter, "Filter index (default: the first with the custom set)");
    return pages;
}

Outcome RunPages(const GlobalOptions& options, const PagesArgs& args) {
    Outcome failure;
    auto device = StartedDevice::Start(options, failure);
    if (!device) {
        return failure;
    }
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        PropFilters filters;
        if (PropFilter* filter = filters.Pick(args.filter, outcome)) {
            kv::proppage::FilterItems items(filter->handle);
            kv::proppage::ContainerPage container(items);
            container.InitDialog();
            container.Activate();
            container.RunTimersUntil(kFirstTicksMs);
            Json pages = Json::array();
            std::string text;
            for (auto* page : container.Pages()) {
                AppendPage(page->Model(), pages, text);
            }
            container.Deactivate();
            Json out;
            out["status"] = Hex32(STATUS_SUCCESS);
            out["filter"] = filter->index;
            out["language"] = static_cast<ULONG>(container.CurrentLanguage());
            out["tab"] = container.ShownTab();
            out["pages"] = pages;
            if (!text.empty()) {
                text.pop_back();
            }
            PrintResultAsIs(options, out, text);
        }
    }
    return FirstFailure(outcome, device->Close());
}

}  // namespace kvcap
