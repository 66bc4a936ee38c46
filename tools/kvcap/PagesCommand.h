// kvcap pages: the property pages' controls after their first timer ticks.
#pragma once

#include <optional>

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

struct PagesArgs {
    std::optional<ULONG> filter;
};
CLI::App* AddPagesCommand(CLI::App& app, PagesArgs& args);
Outcome RunPages(const GlobalOptions& options, const PagesArgs& args);

}  // namespace kvcap
