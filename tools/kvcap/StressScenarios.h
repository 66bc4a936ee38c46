// The scenarios of kvcap stress. Each runs cycles against the emulated device; the command checks
// what every cycle must give back (pool, threads, handles, the settings store) and watches for a
// cycle that does not end.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

class StressScenario {
  public:
    virtual ~StressScenario() = default;
    // Before the first cycle: starts the device of the scenarios that keep one for the whole run.
    virtual Outcome Prepare() = 0;
    // One cycle; what went wrong in it goes to `problems`.
    virtual void Cycle(std::mt19937& random, std::vector<std::string>& problems) = 0;
    // The settings store file that must read back complete after each cycle.
    virtual std::filesystem::path StoreFile() const = 0;
    // Whether a cycle leaves the pool, threads and handles at the level Prepare left them (soak
    // keeps its streams running across cycles and only reports its figures).
    virtual bool ReturnsToLevel() const { return true; }
    // Stops what Prepare started.
    virtual void Finish() {}
    // What the run did, for the summary: buffers delivered, requests sent, faults, sleeps, removals.
    virtual Json Work() const = 0;
};

// The scenario names kvcap stress takes.
std::vector<std::string> StressScenarioNames();
std::unique_ptr<StressScenario> MakeStressScenario(const std::string& name, const GlobalOptions& options);

// What the running cycle is doing, for the watchdog's report of a hang.
void MarkStressStep(const char* step);
const char* CurrentStressStep();

}  // namespace kvcap
