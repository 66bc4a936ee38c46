// kvcap processes on one settings store: concurrent `settings --set` runs keep every value, and a
// store file with a bad line keeps its other values through a `--set`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The process environment, handed unchanged to each spawned kvcap.
extern char** environ;

namespace {

using namespace std::string_literals;

// An unreadable or missing file, such as an empty path from StoreFile, gives an empty string.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A kvcap run in the background; its standard output is dropped, its standard error kept.
class Kvcap {
  public:
    // The process starts here and runs alongside the test until Wait; `args` and `argv` only need
    // to live until posix_spawn returns.
    Kvcap(const std::filesystem::path& store, const std::vector<std::string>& verbArgs,
          const std::filesystem::path& errors)
        : m_errors(errors) {
        std::vector<std::string> args = {KVCAP_PATH,     "--speed",  "50",           "--registry",
                                         store.string(), "--device", "emu:7E31:6522"};
        args.insert(args.end(), verbArgs.begin(), verbArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is thrown away; standard error goes to `errors`, truncated first, so
        // concurrent runs need distinct files to keep their messages apart.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // `m_spawned` is true only when the spawn succeeded, which Wait checks before waiting.
        m_spawned = posix_spawn(&m_pid, KVCAP_PATH, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit code, or -1 when it did not start or did not exit normally.
    int Wait() {
        int status = 0;
        // Clearing `m_spawned` after the reap makes a second Wait return -1 instead of waiting on
        // a pid already collected. A run killed by a signal also gives -1.
        if (!m_spawned || ::waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_spawned = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return ReadFile(m_errors); }

  private:
    std::filesystem::path m_errors;
    pid_t m_pid = 0;
    bool m_spawned = false;
};

class StoreConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the temporary directory is made; kvcap must create `store` itself, since
        // StoreFile's directory_iterator throws when it is missing.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-kvcap-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        m_store = m_directory / "store";
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing in TearDown.
        std::filesystem::remove_all(m_directory, ignored);
    }

    // The one store file kvcap made for the emulated device.
    std::filesystem::path StoreFile() const {
        // The first .reg file in directory order; an empty path when there is none.
        for (const auto& entry : std::filesystem::directory_iterator(m_store)) {
            if (entry.path().extension() == ".reg") {
                return entry.path();
            }
        }
        return {};
    }

    // Each assignment becomes its own --set pair, e.g. {"A=1", "B=2"} gives settings --set A=1
    // --set B=2. Every call overwrites the same `errors` file.
    int RunSettings(const std::vector<std::string>& assignments, std::string* errors = nullptr) {
        std::vector<std::string> args = {"settings"};
        for (const std::string& assignment : assignments) {
            args.push_back("--set");
            args.push_back(assignment);
        }
        Kvcap run(m_store, args, m_directory / "errors");
        const int code = run.Wait();
        if (errors != nullptr) {
            *errors = run.Errors();
        }
        return code;
    }

    std::filesystem::path m_directory;
    std::filesystem::path m_store;
};

// The store line the tests search for: quoted name, "=dword:", eight lowercase hex digits,
// newline; e.g. 305 gives dword:00000131. A name too long for the 160-byte buffer is cut short.
std::string DwordLine(const std::string& name, unsigned value) {
    char line[160];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name.c_str(), value);
    return line;
}

// Persistent device-wide settings that nothing at the start changes.
const std::vector<std::string> kNames = {
    "CustomAnalogVideoSkypePatchProperty",       "CustomAnalogVideoHVSyncDelayProperty",
    "CustomAnalogVideoNosgLogoDurationProperty", "CustomAnalogVideoMultiSyncPositionX2",
    "CustomAnalogVideoMultiSyncPositionY2",      "CustomOsdTextSequenceTypeProperty",
    "CustomAnalogVideoVgaAspectRatioProperty",   "CustomEdidModeSelectProperty",
};

TEST_F(StoreConcurrencyTest, ConcurrentSetsOnDifferentNamesKeepEveryValue) {
    // In each round, all eight runs start before any is waited on, each writing a different name
    // with round * 100 + index; round 3, index 5 writes 305.
    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<std::unique_ptr<Kvcap>> runs;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const std::string assignment =
                kNames[i] + "=" + std::to_string(round * 100 + static_cast<int>(i));
            runs.push_back(std::make_unique<Kvcap>(m_store,
                                                   std::vector<std::string>{"settings", "--set", assignment},
                                                   m_directory / ("errors-" + std::to_string(i))));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i]->Wait(), 0)
                << "round " << round << ", " << kNames[i] << ": " << runs[i]->Errors();
        }
        // Read only after every run has exited: a value missing here is a write lost between
        // overlapping saves.
        const std::string file = ReadFile(StoreFile());
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            EXPECT_NE(
                file.find(DwordLine(kNames[i], static_cast<unsigned>(round * 100 + static_cast<int>(i)))),
                std::string::npos)
                << "round " << round << " lost " << kNames[i];
        }
        // The first failing round ends the test rather than repeating the same failure twenty
        // times.
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(StoreConcurrencyTest, ASetOnAFileWithABadLineKeepsItsOtherValues) {
    struct Case {
        const char* label;
        // The binary case uses the s suffix so its embedded zero byte stays in the string instead
        // of ending it.
        std::string damage;  // appended to the saved file
        std::string told;
    };
    const Case cases[] = {
        {"garbage line appended", "garbage appended by hand\n", "unparsable line"},
        {"truncated last line", "\"CustomAnalogVideoSogProperty\"=dword:0000", "dword value cut short"},
        {"binary bytes in one value", "\"CustomAnalogVideoSogProperty\"=dword:\x00\xff\x01\x02\n"s,
         "bad dword value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh store for each case, so the backup of the damaged file is always the first,
        // `.corrupt-1`.
        std::filesystem::remove_all(m_store);
        ASSERT_EQ(RunSettings({kNames[0] + "=11", kNames[1] + "=22"}), 0);
        const std::filesystem::path storeFile = StoreFile();
        const std::string saved = ReadFile(storeFile);
        const std::size_t badLine =
            static_cast<std::size_t>(std::count(saved.begin(), saved.end(), '\n')) + 1;
        // Appended in binary mode so the damage bytes reach the file unchanged.
        std::ofstream(storeFile, std::ios::binary | std::ios::app) << c.damage;

        std::string errors;
        // The set must still succeed, and it must name the bad line with its reason and the
        // `.corrupt-1` copy. The rewritten file must keep both earlier values beside the new one,
        // and the copy must match the damaged file byte for byte.
        EXPECT_EQ(RunSettings({kNames[2] + "=33"}, &errors), 0) << errors;
        EXPECT_NE(errors.find("line " + std::to_string(badLine) + ": " + c.told), std::string::npos)
            << errors;
        EXPECT_NE(errors.find(storeFile.string() + ".corrupt-1"), std::string::npos) << errors;
        const std::string file = ReadFile(storeFile);
        EXPECT_NE(file.find(DwordLine(kNames[0], 11)), std::string::npos);
        EXPECT_NE(file.find(DwordLine(kNames[1], 22)), std::string::npos);
        EXPECT_NE(file.find(DwordLine(kNames[2], 33)), std::string::npos);
        EXPECT_EQ(ReadFile(storeFile.string() + ".corrupt-1"), saved + c.damage);
    }
}

TEST_F(StoreConcurrencyTest, AStoreThatCannotBeSavedIsNamedWithItsStatus) {
    // A regular file stands where the store's parent directory would be, so the store cannot be
    // created. The run must fail and name the store path with a trailing slash and the status.
    std::filesystem::create_directories(m_directory);
    std::ofstream(m_directory / "blocker") << "a file where the store directory should be";
    m_store = m_directory / "blocker" / "store";
    std::string errors;
    EXPECT_NE(RunSettings({kNames[0] + "=1"}, &errors), 0);
    EXPECT_NE(errors.find("kvcap: cannot save settings to " + m_store.string() + "/"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("STATUS_REGISTRY_IO_FAILED"), std::string::npos) << errors;
}

}  // namespace
