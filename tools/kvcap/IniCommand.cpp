// kvcap ini: the settings file of the property pages, written and read by the same code a click
// on the container's buttons runs.
#include "tools/kvcap/IniCommand.h"

#include <CLI/CLI.hpp>

#include "proppage/FilterItems.h"
#include "proppage/IniSettings.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"

namespace kvcap {

namespace {

// The children exist after 100 ms; their one-second timers record the controls at 1100 ms.
constexpr ULONG kRecordedMs = 1150;
// Import waits only until the children exist, not for their one-second recordings, since the click
// replaces the settings with the file's.
constexpr ULONG kChildrenMs = 150;

// Walks the key table in order and writes a "[section]" line to `text` whenever a key's section
// name differs from the previous key's, so keys of one section must sit next to each other in the
// table or their header repeats. The comparison is of the name pointers that SectionName returns,
// not of the strings. For keys A and B in s1 and C in s2 the text is "[s1]", "  A=..", "  B=..",
// "[s2]", "  C=..". The key at kIniOsdPicturePath is the only one written as a string, from
// osdPicturePath; every other key is an int from values[i].
Json RecordJson(const kv::proppage::IniRecord& record, std::string& text) {
    Json out = Json::object();
    const auto keys = kv::proppage::IniKeyTable();
    const char* section = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        const char* name = kv::proppage::SectionName(keys[i].section);
        if (section != name) {
            section = name;
            Appendf(text, "[%s]\n", name);
        }
        if (i == kv::proppage::kIniOsdPicturePath) {
            out[name][keys[i].name] = record.osdPicturePath;
            Appendf(text, "  %s=%s\n", keys[i].name, record.osdPicturePath.c_str());
        } else {
            out[name][keys[i].name] = record.values[i];
            Appendf(text, "  %s=%d\n", keys[i].name, record.values[i]);
        }
    }
    return out;
}

// Clicks INI button `id` with the file dialog answered by `file`.
Outcome ClickIni(const GlobalOptions& options, kv::proppage::ContainerPage& pages, int id,
                 const std::string& file, const char* action) {
    // The chooser ignores the page's request and always answers with `file`, so the page's file
    // dialog never waits for a user.
    pages.SetFileChooser([&](const kv::proppage::FileRequest&) { return std::optional<std::string>(file); });
    pages.OnCommand(id);
    const auto& result = pages.LastIni();
    // `done` false means the page ended without a file; `ok` false means it had one but the read
    // or write failed, and `error` holds the page's own text.
    if (!result.done) {
        return Outcome::Failed(STATUS_UNSUCCESSFUL,
                               std::string("ini ") + action + ": the page chose no file");
    }
    if (!result.ok) {
        return Outcome::File(STATUS_UNSUCCESSFUL, result.error);
    }
    std::string text;
    Appendf(text, "%s %s\n", id == kv::proppage::ContainerPage::kIniSave ? "exported to" : "imported from",
            file.c_str());
    Json out;
    out["action"] = action;
    out["file"] = file;
    // Both actions report RecordedState() as it stands after the click: after an export it is what
    // was saved, after an import what was loaded.
    out["settings"] = RecordJson(kv::proppage::RecordedState(), text);
    // Drops the trailing newline of the last key line. `text` is never empty here, because it
    // always starts with the "exported to" or "imported from" line.
    text.pop_back();
    PrintResult(options, out, text, STATUS_SUCCESS);
    return Outcome::Success();
}

}  // namespace

// Both subcommands bind the same IniArgs fields; require_subcommand(1) makes exactly one of them
// fill them.
IniCommands AddIniCommand(CLI::App& app, IniArgs& args) {
    auto* ini = app.add_subcommand("ini", "Save or load the property pages' settings file");
    ini->require_subcommand(1);
    IniCommands commands{};
    commands.exportCommand =
        ini->add_subcommand("export", "Save the pages' settings (the \">\" button) to FILE");
    commands.importCommand =
        ini->add_subcommand("import", "Load FILE into the pages and the device (the \"<\" button)");
    for (CLI::App* command : {commands.exportCommand, commands.importCommand}) {
        command->add_option("FILE", args.file, "The INI file (X:\\... names a drive folder, see README)")
            ->required();
        command->add_option("--filter", args.filter, "Filter index (default: the first with the custom set)");
    }
    return commands;
}

// Order matters: InitDialog, Activate, then the timers run up to `settleMs` before `work` sees the
// container, and Deactivate follows it. When the start or the filter pick fails, `work` is
// skipped. Once the device exists it is closed on every path, and FirstFailure keeps the earlier
// failure over the close's.
Outcome WithPages(const GlobalOptions& options, std::optional<ULONG> filter, ULONG settleMs,
                  const PagesWork& work) {
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        PropFilters filters;
        if (PropFilter* picked = filters.Pick(filter, outcome)) {
            kv::proppage::FilterItems items(picked->handle);
            kv::proppage::ContainerPage pages(items);
            pages.InitDialog();
            pages.Activate();
            pages.RunTimersUntil(settleMs);
            outcome = work(pages);
            pages.Deactivate();
        }
    }
    return FirstFailure(outcome, device->Close());
}

Outcome RunIniExport(const GlobalOptions& options, const IniArgs& args) {
    // Export waits kRecordedMs (1150 ms), so the children's recordings of the controls have run
    // before the ">" click saves them.
    return WithPages(options, args.filter, kRecordedMs, [&](kv::proppage::ContainerPage& pages) {
        return ClickIni(options, pages, kv::proppage::ContainerPage::kIniSave, args.file, "export");
    });
}

Outcome RunIniImport(const GlobalOptions& options, const IniArgs& args) {
    // Import waits kChildrenMs (150 ms): the children exist before the "<" click loads into them.
    return WithPages(options, args.filter, kChildrenMs, [&](kv::proppage::ContainerPage& pages) {
        return ClickIni(options, pages, kv::proppage::ContainerPage::kIniLoad, args.file, "import");
    });
}

}  // namespace kvcap
