// kvcap ini export|import FILE: the property pages' settings file, through the container's
// ">" and "<" buttons (the file dialog answered with FILE). Also the page session the EDID and
// register-tool commands share.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "proppage/ContainerPage.h"
#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

struct IniArgs {
    std::string file;
    std::optional<ULONG> filter;
};
struct IniCommands {
    CLI::App* exportCommand;
    CLI::App* importCommand;
};
IniCommands AddIniCommand(CLI::App& app, IniArgs& args);
Outcome RunIniExport(const GlobalOptions& options, const IniArgs& args);
Outcome RunIniImport(const GlobalOptions& options, const IniArgs& args);

// Starts the device, opens the pages on its filter (`filter`, else the first with the custom
// set), lets their timers run for `settleMs` (the children exist from 100 ms, their one-second
// recordings have run at 1100 ms) and hands the container to `work`, which prints its result.
using PagesWork = std::function<Outcome(kv::proppage::ContainerPage& pages)>;
Outcome WithPages(const GlobalOptions& options, std::optional<ULONG> filter, ULONG settleMs,
                  const PagesWork& work);

}  // namespace kvcap
