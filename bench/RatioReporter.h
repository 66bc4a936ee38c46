// Console output plus, at the end, every benchmark's CPU time as a multiple of the memcpy yardstick
// measured in the same run, next to the goal of its operation. CPU time, because the machine is
// shared and wall time includes other people's work.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace kv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Runs whose names start with `prefix` should stay within `goal` times the yardstick.
    struct Goal {
        std::string prefix;
        double goal;
    };

    RatioReporter(std::string yardstick, std::vector<Goal> goals)
        : yardstick_(std::move(yardstick)), goals_(std::move(goals)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

  private:
    std::string yardstick_;
    std::vector<Goal> goals_;
    std::vector<std::pair<std::string, double>> times_;  // name, CPU time per iteration (ns)
};

}  // namespace kv::bench
