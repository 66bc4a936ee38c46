// kvcap stress as a user runs it: each scenario for a few cycles against the emulated device, with
// every cycle back at its level (pool, threads, handles) and the settings store readable; the long
// runs (thousands of cycles, ten minutes of property requests) run with scripts/test.sh --long.
#include <nlohmann/json.hpp>

#include "tests/tools/kvcap_process.h"

namespace {

using Json = nlohmann::json;

// One row of the parameter tables: the scenario's name goes after --scenario, its args follow it,
// and speed is passed as kvcap's --speed value ahead of the stress command.
struct ScenarioCase {
    const char* name;
    std::vector<std::string> args;  // after "stress --scenario NAME"
    // Kept as text because it is placed straight into the command line.
    const char* speed;
    // Whether every cycle streams long enough that buffers must have arrived.
    bool streams;
};

// Each test gets its own temporary directory, removed afterwards; kvcap runs with it as its
// working directory and with its store subdirectory passed to --registry, so no two runs share a
// settings store.
class StressScenarioTest : public ::testing::TestWithParam<ScenarioCase> {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern buffer itself becomes the
        // directory's name; a null result fails the setup.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-stress-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override {
        // Removal errors are swallowed so that a directory left half-removed cannot fail a test
        // that has already passed.
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    // Builds KVCAP_PATH --registry DIR/store --speed SPEED stress --scenario NAME, then the
    // scenario's args, then --json unless json is false; the text-output tests pass false to read
    // the printed summary instead.
    kvcap_test::ProcessRun Stress(const std::string& scenario, const std::vector<std::string>& args,
                                  const std::string& speed, bool json = true) {
        std::vector<std::string> command = {KVCAP_PATH,   "--registry", (m_directory / "store").string(),
                                            "--speed",    speed,        "stress",
                                            "--scenario", scenario};
        command.insert(command.end(), args.begin(), args.end());
        if (json) {
            command.push_back("--json");
        }
        return kvcap_test::RunProcess(command, m_directory);
    }

    std::filesystem::path m_directory;
};

// Parses the JSON summary and requires that no cycle failed, that the passed count equals the
// cycle count, and that at least one cycle ran.
TEST_P(StressScenarioTest, EveryCycleGivesBackWhatItTook) {
    const ScenarioCase& c = GetParam();
    const kvcap_test::ProcessRun run = Stress(c.name, c.args, c.speed);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result["status"], "STATUS_SUCCESS");
    EXPECT_EQ(result["failed"], 0) << result.dump(2);
    EXPECT_EQ(result["passed"], result["cycles"]);
    EXPECT_GT(result["cycles"].get<int>(), 0);
    const Json& figures = result["figures"];
    // The figures after the last cycle must equal the level figures for pool blocks, pool bytes,
    // threads and handles, so any cycle that keeps one of them shows here as a difference.
    for (const char* figure : {"pool_blocks", "pool_bytes", "threads", "handles"}) {
        EXPECT_EQ(figures["last_cycle"][figure], figures["level"][figure]) << figure;
    }
    // Only scenarios marked as streaming are held to delivered buffers; pins and unplug cycles are
    // not required to see one.
    if (c.streams) {
        EXPECT_GT(result["work"]["buffers"].get<long long>(), 0) << result.dump(2);
    }
}

// Short counts for the normal run; the same scenarios with long counts are in kLongCases.
const ScenarioCase kShortCases[] = {
    {"pins", {"--cycles", "20"}, "50", false},  {"props", {"--cycles", "3"}, "50", true},
    {"unplug", {"--cycles", "6"}, "50", false}, {"sleep", {"--cycles", "4"}, "50", true},
    {"faults", {"--cycles", "4"}, "50", true},
};
INSTANTIATE_TEST_SUITE_P(Short, StressScenarioTest, ::testing::ValuesIn(kShortCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Over sixteen unplug cycles, each named unplug point must be counted at least once, and buffers
// must have arrived overall.
TEST_F(StressScenarioTest, UnplugReachesEveryPointOfTheStream) {
    const kvcap_test::ProcessRun run = Stress("unplug", {"--cycles", "16"}, "50");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Json work = Json::parse(run.out)["work"];
    for (const char* point : {"unplugged_before_pins", "unplugged_with_pins_stopped",
                              "unplugged_just_after_run", "unplugged_while_streaming"}) {
        EXPECT_GT(work[point].get<int>(), 0) << point << ": " << work.dump();
    }
    EXPECT_GT(work["buffers"].get<long long>(), 0);
}

TEST_F(StressScenarioTest, TextEndsWithPassedAndFailedCounts) {
    const kvcap_test::ProcessRun run = Stress("sleep", {"--cycles", "2"}, "50", false);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The newlines on both sides require the summary to stand on a line of its own.
    EXPECT_NE(run.out.find("\n2 passed, 0 failed\n"), std::string::npos) << run.out;
}

// A store that cannot be written fails every cycle's check: the count, the reasons and the exit
// code say so.
TEST_F(StressScenarioTest, FailedCyclesAreCountedAndNamed) {
    // A regular file named store sits where --registry expects a directory, so the store cannot be
    // written in any cycle.
    std::ofstream(m_directory / "store") << "a file where the store directory should be";
    const kvcap_test::ProcessRun run = Stress("sleep", {"--cycles", "2"}, "50");
    // Exit code 1 marks failed cycles, as against 2 for a refused scenario name.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result["failed"], 2);
    EXPECT_EQ(result["passed"], 0);
    bool named = false;
    for (const Json& failure : result["failures"]) {
        named = named || failure["problem"].get<std::string>().find("settings store") != std::string::npos;
    }
    EXPECT_TRUE(named) << result.dump(2);
    // Besides the JSON, each failure is also written to standard error, prefixed with its cycle
    // number.
    EXPECT_NE(run.err.find("cycle 1: "), std::string::npos) << run.err;
}

TEST_F(StressScenarioTest, UnknownScenarioIsRefused) {
    // An unknown scenario name makes kvcap exit with 2.
    const kvcap_test::ProcessRun run = Stress("melt", {"--cycles", "1"}, "50");
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
}

// A soak minute prints its figures line; the run ends with the same summary.
TEST_F(StressScenarioTest, SoakPrintsFiguresEveryMinute) {
    // With two cycles the output must hold figures lines for minute 1 and minute 2 as well as the
    // final summary.
    const kvcap_test::ProcessRun run = Stress("soak", {"--cycles", "2"}, "50", false);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("minute 1: pool "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("minute 2: pool "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 passed, 0 failed"), std::string::npos) << run.out;
}

// The counts the reliability note reports: thousands of cycles, ten minutes of requests.
class StressScenarioLongTest : public StressScenarioTest {
  protected:
    // The skip comes before the base SetUp, so no temporary directory is made for a skipped run.
    void SetUp() override {
        if (std::getenv("KV_LONG_TESTS") == nullptr) {
            GTEST_SKIP() << "runs with scripts/test.sh --long";
        }
        StressScenarioTest::SetUp();
    }
};

// The long run checks only the failure count and that the figures return to their level, not the
// status, the cycle count or buffers.
TEST_P(StressScenarioLongTest, EveryCycleGivesBackWhatItTook) {
    const ScenarioCase& c = GetParam();
    const kvcap_test::ProcessRun run = Stress(c.name, c.args, c.speed);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result["failed"], 0) << result.dump(2);
    for (const char* figure : {"pool_blocks", "pool_bytes", "threads", "handles"}) {
        EXPECT_EQ(result["figures"]["last_cycle"][figure], result["figures"]["level"][figure]) << figure;
    }
}

// props runs by time with --for rather than by a cycle count; every other scenario runs a thousand
// cycles.
const ScenarioCase kLongCases[] = {
    {"pins", {"--cycles", "1000"}, "50", false},   {"props", {"--for", "600"}, "50", true},
    {"unplug", {"--cycles", "1000"}, "50", false}, {"sleep", {"--cycles", "1000"}, "50", true},
    {"faults", {"--cycles", "1000"}, "50", true},
};
// Test names come from the scenario names, so the Short and Long cases of one scenario differ only
// by their prefix.
INSTANTIATE_TEST_SUITE_P(Long, StressScenarioLongTest, ::testing::ValuesIn(kLongCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
