// The settings store under a process that dies while it saves: a child saves the whole settings
// pass in a loop and is killed with SIGKILL at random points; the store file must always be the
// previous or the next complete file. And a save that cannot be written (read-only directory, a
// file size limit as a full disk gives) is reported and leaves the old file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "driver/core/SettingsStore.h"
#include "platform/registry/RegFile.h"
#include "tests/driver/settings_fixture.h"

namespace {

using settings_test::SettingsTest;
using settings_test::TestDevice;

constexpr const char* kInstanceId = "USB\\VID_7E31&PID_6522\\0001";
constexpr int kChildCannotRun = 3;

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The generation a save pass carries: one device-wide, every per-channel and every per-stream
// value of a few settings, so that a file holding two passes shows mixed generations.
void Stamp(CDevice* device, ULONG generation) {
    device->CustomAnalogVideoSkypePatchProperty = generation;
    for (ULONG& value : device->AnalogVideoProcAmpHueProperty) {
        value = generation;
    }
    for (ULONG& value : device->CustomEncoderVideoGopProperty) {
        value = generation;
    }
}

// The names Stamp's values are saved under (the suffixed ones and the plain mirrors).
std::vector<std::string> StampNames() {
    std::vector<std::string> names = {"CustomAnalogVideoSkypePatchProperty", "AnalogVideoProcAmpHueProperty",
                                      "CustomEncoderVideoGopProperty"};
    // Appended in place: the optimiser misreads a temporary's concatenation as out of bounds.
    for (int channel = 0; channel < 16; ++channel) {
        names.emplace_back("AnalogVideoProcAmpHueProperty").push_back(static_cast<char>('A' + channel));
    }
    for (int stream = 0; stream < 32; ++stream) {
        names.emplace_back("CustomEncoderVideoGopProperty").push_back(static_cast<char>(0x41 + stream));
    }
    return names;
}

// What one store file holds: whether it parses cleanly, how many values its driver key has, and
// the generation of every stamped value (nothing when they disagree or one is missing).
struct FileState {
    bool clean = false;
    std::size_t values = 0;
    std::optional<ULONG> generation;
    std::string problem;
};

FileState Inspect(const std::string& bytes) {
    FileState state;
    const kv::registry::RegParseResult parsed = kv::registry::ParseRegFile(bytes);
    state.clean = parsed.Clean() && !bytes.empty();
    if (!state.clean) {
        state.problem = parsed.problems.empty() ? "empty file" : parsed.problems.front().problem;
        return state;
    }
    const kv::registry::RegSection* driverKey = nullptr;
    for (const auto& section : parsed.sections) {
        if (section.key.ends_with("\\Driver")) {
            driverKey = &section;
        }
    }
    if (driverKey == nullptr) {
        state.problem = "no driver key";
        return state;
    }
    state.values = driverKey->values.Values().size();
    for (const std::string& name : StampNames()) {
        const kv::registry::StoredValue* value = driverKey->values.Find(settings_test::Wide(name));
        ULONG stored = 0;
        if (value == nullptr || value->type != REG_DWORD || value->data.size() != sizeof(stored)) {
            state.problem = "value " + name + " missing";
            state.generation.reset();
            return state;
        }
        std::memcpy(&stored, value->data.data(), sizeof(stored));
        if (state.generation && *state.generation != stored) {
            state.problem = "value " + name + " from another save";
            state.generation.reset();
            return state;
        }
        state.generation = stored;
    }
    return state;
}

void WriteAll(int fd, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = ::write(fd, p, bytes);
        if (written <= 0) {
            ::_exit(2);
        }
        p += written;
        bytes -= static_cast<std::size_t>(written);
    }
}

// The child: loads the settings as a device start does, then saves pass after pass, each with the
// next generation, telling the parent the generation the file holds after each complete save
// (first the one it loaded).
[[noreturn]] void SaveForever(const std::filesystem::path& directory, int report) {
    kv::registry::SetStoreDirectory(directory);
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    ULONG generation = device->CustomAnalogVideoSkypePatchProperty;
    WriteAll(report, &generation, sizeof(generation));
    for (;;) {
        Stamp(device.get(), ++generation);
        SaveSettings(device.get());
        WriteAll(report, &generation, sizeof(generation));
    }
}

class KilledSaveTest : public SettingsTest {
  protected:
    std::filesystem::path StoreFile() const { return kv::registry::StoreFilePath(kInstanceId); }

    // The first complete file, written before any child runs.
    void SaveGenerationOne() {
        TestDevice device(kInstanceId);
        LoadSettings(device.get());
        Stamp(device.get(), 1);
        SaveSettings(device.get());
        Restart();
    }

    // Kills `kills` saving children at random points; after each kill the file must be the last
    // reported generation or the one after it, complete.
    void KillWhileSaving(int kills) {
        SaveGenerationOne();
        const FileState first = Inspect(ReadBytes(StoreFile()));
        ASSERT_EQ(first.generation, 1u) << first.problem;
        std::mt19937 random(20);
        std::uniform_int_distribution<int> savesBeforeKill(0, 3);
        // How long one save pass takes here, learnt from the children's reports: the kill falls
        // anywhere inside a pass.
        double passMicroseconds = 20000;
        ULONG lastSeen = 1;
        int landedMidSave = 0;
        for (int kill = 0; kill < kills; ++kill) {
            int pipeEnds[2];
            ASSERT_EQ(::pipe(pipeEnds), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(pipeEnds[0]);
                SaveForever(m_directory, pipeEnds[1]);
            }
            ::close(pipeEnds[1]);
            std::vector<ULONG> reported;
            ULONG generation = 0;
            const int waitFor = 1 + savesBeforeKill(random);
            std::chrono::steady_clock::time_point lastReport;
            while (static_cast<int>(reported.size()) < waitFor &&
                   ::read(pipeEnds[0], &generation, sizeof(generation)) == sizeof(generation)) {
                const auto now = std::chrono::steady_clock::now();
                if (!reported.empty()) {
                    const double took = std::chrono::duration<double, std::micro>(now - lastReport).count();
                    passMicroseconds = 0.8 * passMicroseconds + 0.2 * took;
                }
                lastReport = now;
                reported.push_back(generation);
            }
            std::uniform_real_distribution<double> into(0, passMicroseconds);
            std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(into(random)));
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;
            while (::read(pipeEnds[0], &generation, sizeof(generation)) == sizeof(generation)) {
                reported.push_back(generation);
            }
            ::close(pipeEnds[0]);
            ASSERT_FALSE(reported.empty());
            ASSERT_EQ(reported.front(), lastSeen) << "the child did not load the file last seen";

            const FileState state = Inspect(ReadBytes(StoreFile()));
            ASSERT_TRUE(state.clean) << "kill " << kill << ": torn file: " << state.problem;
            ASSERT_TRUE(state.generation.has_value()) << "kill " << kill << ": " << state.problem;
            ASSERT_EQ(state.values, first.values) << "kill " << kill << ": values lost";
            const ULONG saved = reported.back();
            ASSERT_TRUE(*state.generation == saved || *state.generation == saved + 1)
                << "kill " << kill << ": file holds generation " << *state.generation
                << ", last complete save " << saved;
            landedMidSave += *state.generation == saved + 1 ? 1 : 0;
            lastSeen = *state.generation;
        }
        // The next start finds the last file and no temporary left behind by the kills.
        TestDevice device(kInstanceId);
        LoadSettings(device.get());
        EXPECT_EQ(device->CustomAnalogVideoSkypePatchProperty, lastSeen);
        for (const auto& entry : std::filesystem::directory_iterator(m_directory)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
        RecordProperty("kills", kills);
        RecordProperty("generation", static_cast<int>(lastSeen));
        RecordProperty("file_of_the_save_in_progress", landedMidSave);
        RecordProperty("pass_microseconds", static_cast<int>(passMicroseconds));
    }
};

TEST_F(KilledSaveTest, KilledSaverLeavesTheOldOrTheNewCompleteFile) {
    KillWhileSaving(15);
}

// The condition under which a save cannot be written, set up in the child before it saves.
struct UnwritableCase {
    const char* name;
    bool (*prepare)(const std::filesystem::path& directory, const std::filesystem::path& file);
};

// A read-only directory; root writes anywhere, so the child gives up root first.
bool ReadOnlyDirectory(const std::filesystem::path& directory, const std::filesystem::path& file) {
    // The lock beside the file stays usable: the save must fail at its own write, not before.
    const std::string lock = file.string() + ".lock";
    if (::chmod(lock.c_str(), 0666) != 0 || ::chmod(directory.c_str(), 0555) != 0) {
        return false;
    }
    if (::geteuid() == 0) {
        return ::setgid(65534) == 0 && ::setuid(65534) == 0;
    }
    return true;
}

// Files may not grow past a few bytes, as on a full disk: writes fail with EFBIG.
bool FileSizeLimit(const std::filesystem::path&, const std::filesystem::path&) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

class UnwritableSaveTest : public KilledSaveTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableSaveTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    SaveGenerationOne();
    const std::string before = ReadBytes(StoreFile());
    ASSERT_GT(before.size(), 4096u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!GetParam().prepare(m_directory, StoreFile())) {
            ::_exit(kChildCannotRun);
        }
        kv::registry::SetStoreDirectory(m_directory);
        TestDevice device(kInstanceId);
        LoadSettings(device.get());
        Stamp(device.get(), 2);
        SaveSettings(device.get());
        const std::string error = kv::registry::StoreError(kInstanceId);
        // The failure is named with the file, and the changes wait for the next save.
        const bool reported = error.find(StoreFile().string()) != std::string::npos;
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(m_directory.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), kChildCannotRun) << "cannot set up " << GetParam().name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not reported with its file";
    EXPECT_EQ(ReadBytes(StoreFile()), before);
    for (const auto& entry : std::filesystem::directory_iterator(m_directory)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableSaveTest,
                         ::testing::Values(UnwritableCase{"ReadOnlyDirectory", ReadOnlyDirectory},
                                           UnwritableCase{"FileSizeLimit", FileSizeLimit}),
                         [](const auto& param) { return std::string(param.param.name); });

class KilledSaveLongTest : public KilledSaveTest {
  protected:
    void SetUp() override {
        if (std::getenv("KV_LONG_TESTS") == nullptr) {
            GTEST_SKIP() << "runs with scripts/test.sh --long";
        }
        KilledSaveTest::SetUp();
    }
};

TEST_F(KilledSaveLongTest, FiveHundredKillsLeaveNoTornFile) {
    KillWhileSaving(500);
}

}  // namespace
