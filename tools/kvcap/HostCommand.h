// kvcap host status: what the running device host serves: its devices, its clients with their open
// filters and pins.
#pragma once

#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/Outcome.h"

namespace CLI {
class App;
}

namespace kvcap {

// Adds "host" with its "status" verb; returns "status".
CLI::App* AddHostCommand(CLI::App& app);
Outcome RunHostStatus(const GlobalOptions& options);

}  // namespace kvcap
