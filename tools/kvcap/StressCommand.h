// kvcap stress: a scenario run for a number of cycles (or a time), each cycle checked for a hang,
// for pool, threads and handles back at their level and for a settings store that reads back.
#pragma once

#include <optional>
#include <string>

#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/Outcome.h"

namespace CLI {
class App;
}

namespace kvcap {

struct StressArgs {
    std::string scenario;
    std::optional<unsigned> cycles;
    std::optional<double> duration;  // seconds; hours for soak
    unsigned seed = 1;
};

CLI::App* AddStressCommand(CLI::App& app, StressArgs& args);
Outcome RunStress(const GlobalOptions& options, const StressArgs& args);

}  // namespace kvcap
