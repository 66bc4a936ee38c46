// kvcap prop as a user runs it against the emulated device: items by number and by name, the
// refusals with their statuses and exit codes, and the sweep without a broken rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/kvcap_process.h"

namespace {

namespace fs = std::filesystem;

// Exit code of one kvcap run and its standard output parsed as JSON; when the output is not JSON,
// `json` holds a discarded value instead of an object.
struct Ran {
    int exitCode = -1;
    nlohmann::json json;
};

class KvcapProp : public ::testing::Test {
  protected:
    // Runs before each test: mkdtemp replaces the XXXXXX in `pattern`'s own buffer, so `m_dir`
    // takes the created name, and each test starts with an empty `store` directory.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvcap-prop-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "store");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // kvcap --json with a private store and a fast clock, then `args`; stdout parsed.
    Ran Kvcap(const std::vector<std::string>& args) const {
        // The global options come before the verb and its arguments, and the run's stdout and
        // stderr files land in `m_dir` itself, beside `store`.
        std::vector<std::string> all = {KVCAP_PATH, "--speed",    "1000",
                                        "--json",   "--registry", (m_dir / "store").string()};
        all.insert(all.end(), args.begin(), args.end());
        const kvcap_test::ProcessRun process = kvcap_test::RunProcess(std::move(all), m_dir);
        // The non-throwing parse turns unparsable output into a discarded value, so a bad reply
        // fails the is_object check rather than throwing out of the test.
        return {process.exitCode, nlohmann::json::parse(process.out, nullptr, false)};
    }

    fs::path m_dir;
};

// One prop command with the exit code, the status string exactly as printed in the reply, and the
// expected value.
struct GetCase {
    std::vector<std::string> args;
    int exitCode;
    const char* status;
    long long value;  // -1: no value in the reply
};

TEST_F(KvcapProp, GetByNumberAndNameAndItsRefusals) {
    const GetCase cases[] = {
        {{"prop", "get", "20"}, 0, "0x00000000", 0x1100CA00},
        {{"prop", "get", "21"}, 0, "0x00000000", 0x07E70A01},
        {{"prop", "get", "25"}, 0, "0x00000000", 1},
        {{"prop", "get", "DRIVER_VERSION"}, 0, "0x00000000", 0x1100CA00},
        {{"prop", "get", "ksproperty_custom_set_driver_version"}, 0, "0x00000000", 0x1100CA00},
        {{"prop", "get", "201", "--size", "2"}, 1, "0xC0000023", -1},
        {{"prop", "get", "1000"}, 3, "0xC0000225", -1},
        {{"prop", "set", "20", "1"}, 1, "0xC0000010", -1},
        {{"prop", "set", "201", "2"}, 0, "0x00000000", -1},
    };
    // Each case is its own kvcap process; the trace puts the argument list in any failure message.
    for (const GetCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran ran = Kvcap(c.args);
        EXPECT_EQ(ran.exitCode, c.exitCode);
        ASSERT_TRUE(ran.json.is_object());
        EXPECT_EQ(ran.json.value("status", ""), c.status);
        if (c.value >= 0) {
            // The defaults make a missing field fail: -1 for "value", 0 for "returned", which must
            // be 4.
            EXPECT_EQ(ran.json.value("value", -1ll), c.value);
            EXPECT_EQ(ran.json.value("returned", 0), 4);
        }
    }
    // An unknown name and a bad filter must only exit with 2; their output is not checked.
    EXPECT_EQ(Kvcap({"prop", "get", "NO_SUCH_ITEM"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"prop", "get", "20", "--filter", "99"}).exitCode, 2);
}

TEST_F(KvcapProp, ListSupportAndSweep) {
    const Ran list = Kvcap({"prop", "list"});
    ASSERT_EQ(list.exitCode, 0);
    ASSERT_TRUE(list.json.contains("items"));
    bool found = false;
    // Item 20 must appear in the list with get-only access and a minimum of 4, and `found` fails
    // the test if it does not appear at all.
    for (const auto& item : list.json["items"]) {
        if (item["id"] == 20) {
            found = true;
            EXPECT_EQ(item["access"], "get");
            EXPECT_EQ(item["minimum"], 4);
        }
    }
    EXPECT_TRUE(found);

    const Ran support = Kvcap({"prop", "support", "PROCESSOR_TECHNOLOGY"});
    ASSERT_EQ(support.exitCode, 0);
    EXPECT_EQ(support.json["access"], "get,set");

    const Ran sweep = Kvcap({"prop", "sweep"});
    ASSERT_EQ(sweep.exitCode, 0);
    EXPECT_EQ(sweep.json["status"], "0x00000000");
    EXPECT_TRUE(sweep.json["violations"].empty());
    // The sweep must have sent more than 1000 requests and reported no violations.
    EXPECT_GT(sweep.json["requests"].get<long>(), 1000);
}

}  // namespace
