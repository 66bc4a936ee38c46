/*
 * Prints each batch of runs through the console reporter, then keeps every plain iteration run's
 * CPU time per iteration, in nanoseconds, under its full name. At the end it prints each kept run
 * as a multiple of the yardstick run's time, with the goal of the last matching prefix and "over"
 * when exceeded. Nothing extra is printed if the yardstick did not run.
 */
#include "bench/RatioReporter.h"

#include <cstdio>

namespace kv::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
            // CPU time summed over all iterations, divided down to one, so a shared machine's wall
            // time does not count.
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            times_.emplace_back(run.benchmark_name(), seconds * 1e9);
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    double base = 0.0;
    for (const auto& [name, ns] : times_) {
        // With repetitions the yardstick name occurs more than once; the last one wins.
        if (name == yardstick_) {
            base = ns;
        }
    }
    if (base <= 0.0) {
        return;
    }
    std::printf("\nRatio to %s (%.1f us)\n", yardstick_.c_str(), base / 1000.0);
    std::printf("%-44s %8s %8s\n", "benchmark", "ratio", "goal");
    for (const auto& [name, ns] : times_) {
        double goal = 0.0;
        for (const auto& g : goals_) {
            // A prefix test: rfind from position 0 only matches at the start.
            if (name.rfind(g.prefix, 0) == 0) {
                goal = g.goal;
            }
        }
        if (goal > 0.0) {
            std::printf("%-44s %8.2f %8.1f%s\n", name.c_str(), ns / base, goal,
                        ns / base > goal ? "  over" : "");
        } else {
            std::printf("%-44s %8.2f\n", name.c_str(), ns / base);
        }
    }
    std::fflush(stdout);
}

}  // namespace kv::bench
