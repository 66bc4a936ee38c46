/*
 * Runs the stress subcommand. RunStress loads the driver module, builds the chosen scenario and
 * prepares it, runs cycles until the cycle count or the time runs out, and prints a summary. A
 * Watchdog thread is armed around each cycle. After each cycle, pool, thread and handle figures
 * are compared with the level taken right after Prepare, and the scenario's store file is parsed.
 * A RunDirectory sends the settings store to a temporary directory unless one was given, and the
 * step the scenarios mark is what the watchdog reports when it ends a hung run.
 */
#include "tools/kvcap/StressCommand.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/StressDevice.h"
#include "tools/kvcap/StressScenarios.h"

namespace kvcap {

namespace {

// Cycles run when neither --cycles nor --for is given.
constexpr unsigned kDefaultCycles = 10;
// A cycle that has not ended after this much platform time, and at least the real time below (a
// slow machine or a sanitizer must not pass for a hang), has hung.
constexpr LONGLONG kCycleLimit100ns = 300LL * 10'000'000;
// The limit above is 300 × 10,000,000 units of 100 ns, which is 300 s of platform time. Both
// limits must be passed before a cycle counts as hung, so whichever of the two is reached later
// decides.
constexpr auto kCycleLimitReal = std::chrono::seconds(60);
// How long a cycle's resources may take to come back after its last call (threads end, the last
// completions run) before they count as kept.
constexpr auto kSettleLimit = std::chrono::seconds(5);
// Failures listed one by one; the rest are only counted.
constexpr std::size_t kMaxListedFailures = 20;

// These keys are used for the summary's level, last-cycle and after-finish figures and for each
// soak minute's line.
Json FiguresJson(const StressFigures& figures) {
    return Json{{"pool_blocks", figures.poolBlocks}, {"pool_bytes", figures.poolBytes},
                {"threads", figures.threads},        {"handles", figures.handles},
                {"rss_kib", figures.rssKiB},         {"heap_kib", figures.heapKiB}};
}

std::string FiguresText(const StressFigures& figures) {
    return "pool " + std::to_string(figures.poolBlocks) + " blocks / " + std::to_string(figures.poolBytes) +
           " bytes, rss " + std::to_string(figures.rssKiB) + " KiB, heap " + std::to_string(figures.heapKiB) +
           " KiB, threads " + std::to_string(figures.threads) + ", handles " +
           std::to_string(figures.handles);
}

// Joins each top-level item of the work object as "name value", with values in their JSON form:
// {"buffers":12,"faults":3} gives "buffers 12, faults 3".
std::string WorkText(const Json& work) {
    std::string text;
    for (const auto& [name, value] : work.items()) {
        text += (text.empty() ? "" : ", ") + name + " " + value.dump();
    }
    return text;
}

// Ends the process when a cycle does not end: a hung thread cannot be taken back, so the run
// reports where it stood and stops.
class Watchdog {
  public:
    // m_thread is the last member, so the watch thread starts only after the mutex, condition
    // variable and flags it reads are constructed; it must stay declared last.
    Watchdog(const GlobalOptions& options, std::string scenario)
        : m_options(options), m_scenario(std::move(scenario)), m_thread([this] { Watch(); }) {}
    // Setting m_stop under the lock and notifying lets Watch leave its wait at once rather than
    // after up to 200 ms. The join keeps the thread from outliving the options and name it reads.
    ~Watchdog() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Records both start times for the cycle. RunStress uses cycle 0 for Prepare and ran + 1 for
    // Finish.
    void Arm(unsigned cycle) {
        std::lock_guard lock(m_lock);
        m_cycle = cycle;
        m_armed = true;
        m_platformStart = kv::clock::Now100ns();
        m_realStart = std::chrono::steady_clock::now();
    }
    void Disarm() {
        std::lock_guard lock(m_lock);
        m_armed = false;
    }

  private:
    void Watch() {
        std::unique_lock lock(m_lock);
        while (!m_stop) {
            // Wakes every 200 ms or when stopped, so a hang is caught up to about 200 ms after
            // both limits pass.
            m_wake.wait_for(lock, std::chrono::milliseconds(200));
            if (m_armed && kv::clock::Now100ns() - m_platformStart > kCycleLimit100ns &&
                std::chrono::steady_clock::now() - m_realStart > kCycleLimitReal) {
                const std::string reason = "stress " + m_scenario + ": cycle " + std::to_string(m_cycle) +
                                           " hung while " + CurrentStressStep();
                if (m_options.json) {
                    std::printf("%s\n", Json{{"status", "STATUS_TIMEOUT"},
                                             {"scenario", m_scenario},
                                             {"hung_cycle", m_cycle},
                                             {"step", CurrentStressStep()}}
                                            .dump()
                                            .c_str());
                } else {
                    std::printf("%u passed, 1 failed (hang)\n", m_cycle - 1);
                }
                std::fprintf(stderr, "kvcap: %s\n", reason.c_str());
                // std::_Exit runs no destructors and flushes no streams, so output is flushed here
                // first. Skipping destructors also means the process never waits on the hung
                // threads or tries to join this thread.
                std::fflush(nullptr);
                std::_Exit(kExitFailed);
            }
        }
    }

    const GlobalOptions& m_options;
    const std::string m_scenario;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_armed = false;
    unsigned m_cycle = 0;
    LONGLONG m_platformStart = 0;
    std::chrono::steady_clock::time_point m_realStart;
    std::thread m_thread;
};

// What the cycle kept of the level: pool blocks and bytes, threads, handles. Waits a moment for
// them to come back; `now` gets the figures the verdict rests on.
std::vector<std::string> KeptResources(const StressFigures& level, StressFigures& now) {
    // Polls every 10 ms. It returns an empty list as soon as pool blocks and bytes, threads and
    // handles all equal the level. After kSettleLimit of real time it returns one line per figure
    // still off, such as "13 threads, level 12". Resident memory and heap are measured but never
    // compared.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        now = MeasureFigures();
        std::vector<std::string> kept;
        if (now.poolBlocks != level.poolBlocks || now.poolBytes != level.poolBytes) {
            kept.push_back("pool at " + std::to_string(now.poolBlocks) + " blocks / " +
                           std::to_string(now.poolBytes) + " bytes, level " +
                           std::to_string(level.poolBlocks) + " / " + std::to_string(level.poolBytes));
        }
        if (now.threads != level.threads) {
            kept.push_back(std::to_string(now.threads) + " threads, level " + std::to_string(level.threads));
        }
        if (now.handles != level.handles) {
            kept.push_back(std::to_string(now.handles) + " handles, level " + std::to_string(level.handles));
        }
        // The check follows the measurement, so the figures left in `now` are exactly the ones the
        // returned lines describe.
        if (kept.empty() || std::chrono::steady_clock::now() - start > kSettleLimit) {
            return kept;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The store directory of the run: the one given, else a fresh one removed afterwards, so that a
// stress run leaves the user's settings alone.
class RunDirectory {
  public:
    explicit RunDirectory(const GlobalOptions& options) {
        // With --registry given, the store stays where it was set and nothing is removed at the
        // end.
        if (!options.registry.empty()) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "kvcap-stress-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory. If it fails,
        // the store directory is left as it was and the destructor does nothing.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_directory = pattern;
            kv::registry::SetStoreDirectory(m_directory);
        }
    }
    ~RunDirectory() {
        if (!m_directory.empty()) {
            // The stores are unloaded before their directory is removed; removal errors are
            // ignored.
            kv::registry::UnloadAll();
            std::error_code ignored;
            std::filesystem::remove_all(m_directory, ignored);
        }
    }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

  private:
    std::filesystem::path m_directory;
};

}  // namespace

CLI::App* AddStressCommand(CLI::App& app, StressArgs& args) {
    auto* cmd =
        app.add_subcommand("stress", "Run a reliability scenario in cycles and check what each gives back");
    // The allowed names come from StressScenarioNames, so the command line refuses an unknown
    // scenario before RunStress runs.
    cmd->add_option("--scenario", args.scenario,
                    "pins, props, unplug, sleep, faults, or soak (streams for hours, figures every minute)")
        ->check(CLI::IsMember(StressScenarioNames()))
        ->required();
    // Accepts 1 to 100,000,000 inclusive; zero cycles is refused.
    cmd->add_option("--cycles", args.cycles, "Cycles to run (soak: minutes)")
        ->check(CLI::Range(1u, 100'000'000u));
    cmd->add_option("--for", args.duration, "Run cycles for this many seconds (soak: hours)")
        ->check(CLI::PositiveNumber);
    // capture_default_str shows the default seed of 1 in the help text.
    cmd->add_option("--seed", args.seed, "Seed of the random choices (a run repeats its choices)")
        ->capture_default_str();
    return cmd;
}

Outcome RunStress(const GlobalOptions& options, const StressArgs& args) {
    // Constructed first, so it is destroyed last, after the scenario and the driver module are
    // gone.
    RunDirectory directory(options);
    DriverModule module;
    std::string error;
    if (!module.Load(error)) {
        return Outcome::NoDevice(module.EntryStatus(), error);
    }
    const bool soak = args.scenario == "soak";
    std::unique_ptr<StressScenario> scenario = MakeStressScenario(args.scenario, options);
    if (!scenario) {
        return Outcome::Usage("--scenario " + args.scenario + ": no such scenario");
    }
    std::optional<unsigned> cycles = args.cycles;
    // Defaults apply only when neither limit is given: 10 cycles, or 60 for soak, which means 60
    // minutes. With only --for, cycles stays empty and time alone ends the run; with both,
    // whichever is reached first ends it.
    if (!cycles && !args.duration) {
        cycles = soak ? 60u : kDefaultCycles;
    }
    const auto realStart = std::chrono::steady_clock::now();
    // For soak, --for counts hours, so --for 2 gives 7200 s. Without --for, seconds is 0 and `end`
    // is never consulted.
    const double seconds = args.duration.value_or(0) * (soak ? 3600.0 : 1.0);
    const auto end = realStart + std::chrono::duration<double>(seconds);

    Watchdog watchdog(options, args.scenario);
    watchdog.Arm(0);
    const Outcome prepared = scenario->Prepare();
    watchdog.Disarm();
    // Finish runs even when Prepare failed, so a half-prepared scenario releases what it made.
    if (!prepared.Ok()) {
        scenario->Finish();
        return prepared;
    }
    // The level is taken after Prepare, so what Prepare creates (the started device, unplug's
    // warm-up device, soak's running pins) belongs to the baseline and is not counted as a leak.
    const StressFigures level = MeasureFigures();
    StressFigures last = level;
    // Every cycle draws from this one generator in order, so the same seed repeats the same
    // choices.
    std::mt19937 random(args.seed);
    unsigned ran = 0;
    unsigned failed = 0;
    Json failures = Json::array();
    for (;;) {
        // Both limits are checked only before a cycle starts, so a cycle begun just before `end`
        // still runs to completion.
        if (cycles && ran >= *cycles) {
            break;
        }
        if (args.duration && std::chrono::steady_clock::now() >= end) {
            break;
        }
        const unsigned cycle = ++ran;
        watchdog.Arm(cycle);
        std::vector<std::string> problems;
        scenario->Cycle(random, problems);
        // The watchdog stays armed through the resource and store checks, which can take up to
        // kSettleLimit.
        MarkStressStep("checking the cycle");
        // For a scenario that keeps its resources across cycles (soak), the figures are only
        // recorded for the report.
        if (scenario->ReturnsToLevel()) {
            for (std::string& kept : KeptResources(level, last)) {
                problems.push_back(std::move(kept));
            }
        } else {
            last = MeasureFigures();
        }
        std::string storeProblem;
        // Each cycle also parses the scenario's current store file, so a store left unreadable is
        // that cycle's problem.
        if (!StoreFileReadable(scenario->StoreFile(), storeProblem)) {
            problems.push_back(storeProblem);
        }
        watchdog.Disarm();
        if (soak) {
            PrintResultLine(options,
                            Json{{"minute", cycle}, {"figures", FiguresJson(last)}, {"problems", problems}},
                            "minute " + std::to_string(cycle) + ": " + FiguresText(last), STATUS_SUCCESS);
            // Flushed every minute so the soak's lines appear while it runs, even when stdout is a
            // pipe.
            std::fflush(stdout);
        }
        // A cycle counts once as failed however many problems it has. Every problem goes to
        // stderr, but only the first kMaxListedFailures problems across the whole run enter the
        // JSON.
        if (!problems.empty()) {
            ++failed;
            for (const std::string& problem : problems) {
                std::fprintf(stderr, "kvcap: stress %s: cycle %u: %s\n", args.scenario.c_str(), cycle,
                             problem.c_str());
                if (failures.size() < kMaxListedFailures) {
                    failures.push_back(Json{{"cycle", cycle}, {"problem", problem}});
                }
            }
        }
    }
    MarkStressStep("finishing");
    watchdog.Arm(ran + 1);
    scenario->Finish();
    watchdog.Disarm();
    const Json work = scenario->Work();
    // Measured after Finish and reported as after_finish, but not judged.
    const StressFigures final = MeasureFigures();
    const double realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    const unsigned passed = ran - failed;
    Json json{{"scenario", args.scenario},
              {"cycles", ran},
              {"passed", passed},
              {"failed", failed},
              {"seconds", realSeconds},
              {"speed", kv::clock::Speed()},
              {"seed", args.seed},
              {"work", work},
              {"failures", failures},
              {"figures", Json{{"level", FiguresJson(level)},
                               {"last_cycle", FiguresJson(last)},
                               {"after_finish", FiguresJson(final)}}}};
    // The duration is rounded to whole seconds by adding 0.5 before truncating, so 12.5 s shows as
    // 13.
    const std::string text = "stress " + args.scenario + ": " + std::to_string(ran) + " cycles in " +
                             std::to_string(static_cast<long long>(realSeconds + 0.5)) + " s\n" +
                             "work: " + WorkText(work) + "\n" + "level: " + FiguresText(level) +
                             "\nlast cycle: " + FiguresText(last) + "\n" + std::to_string(passed) +
                             " passed, " + std::to_string(failed) + " failed";
    const NTSTATUS status = failed == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    PrintResult(options, json, text, status);
    if (failed != 0) {
        return Outcome::Failed(status, "stress " + args.scenario + ": " + std::to_string(failed) + " of " +
                                           std::to_string(ran) + " cycles failed");
    }
    return Outcome::Success();
}

}  // namespace kvcap
