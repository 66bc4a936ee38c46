// kvcap prop: the custom property set of a started device through the client calls an
// application makes (list, get, set, support, sweep).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

struct PropArgs {
    std::optional<ULONG> filter;
    std::string item;
    std::vector<std::string> values;  // u32 words
    std::string hex;                  // the value as bytes instead
    std::optional<ULONG> size;
};

struct PropCommands {
    CLI::App* prop = nullptr;
    CLI::App* list = nullptr;
    CLI::App* get = nullptr;
    CLI::App* set = nullptr;
    CLI::App* support = nullptr;
    CLI::App* sweep = nullptr;
};

PropCommands AddPropCommand(CLI::App& app, PropArgs& args);
Outcome RunProp(const GlobalOptions& options, const PropCommands& commands, const PropArgs& args);

// The sweep: every item of every filter x {get, set, support} x value lengths around its minimum.
Outcome RunPropSweep(const GlobalOptions& options);

// The largest value buffer a request may ask for.
inline constexpr ULONG kMaxPropBuffer = 65536;

}  // namespace kvcap
