// kvcap ctl: the device's standard controls by name (brightness, standard, ...), through the
// client calls an application makes.
#pragma once

#include <string>

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

struct CtlArgs {
    bool list = false;
    bool status = false;
    std::string get;  // NAME
    std::string set;  // NAME=VALUE[,NAME=VALUE]
};

CLI::App* AddCtlCommand(CLI::App& app, CtlArgs& args);
Outcome RunCtl(const GlobalOptions& options, const CtlArgs& args);

}  // namespace kvcap
