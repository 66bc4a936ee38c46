// kvcap capture of the audio pin as its users run it: the .wav file (header and sizes, also after
// Ctrl-C), the audio summary, the A/V offset of a joint capture, and the --emu-audio-ppm option.
// The ten-minute drift captures run only with scripts/test.sh --long.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/kvcap_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Ran = kvcap_test::ProcessRun;
using kvcap_test::ReadFile;

class KvcapAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvcap-audio-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "store");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> Command(const std::string& speed, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {KVCAP_PATH, "--speed", speed, "--registry",
                                        (m_dir / "store").string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    Ran Kvcap(const std::vector<std::string>& args, const std::string& speed = "4") const {
        return kvcap_test::RunProcess(Command(speed, args), m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

std::uint32_t Le32(const std::string& bytes, size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
std::uint16_t Le16(const std::string& bytes, size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// A RIFF WAVE file of 48 kHz stereo 16-bit PCM whose sizes match its length and `bytes`.
void ExpectWav(const std::string& file, unsigned long long bytes) {
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(file.compare(8, 8, "WAVEfmt "), 0);
    EXPECT_EQ(Le32(file, 16), 16u);
    EXPECT_EQ(Le16(file, 20), 1);  // PCM
    EXPECT_EQ(Le16(file, 22), 2);
    EXPECT_EQ(Le32(file, 24), 48000u);
    EXPECT_EQ(Le32(file, 28), 192000u);
    EXPECT_EQ(Le16(file, 32), 4);
    EXPECT_EQ(Le16(file, 34), 16);
    EXPECT_EQ(file.compare(36, 4, "data"), 0);
    EXPECT_EQ(Le32(file, 40), file.size() - 44);
    EXPECT_EQ(file.size() - 44, bytes);
}

const Json* AudioPin(const Json& summary) {
    for (const auto& pin : summary["pins"]) {
        if (pin["pin"] == "audio") {
            return &pin;
        }
    }
    return nullptr;
}

TEST_F(KvcapAudioTest, AudioAloneWritesAWaveFile) {
    const Ran ran = Kvcap({"capture", "--pin", "audio", "--for", "3", "--out", Path("a.wav"), "--json"});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const Json summary = Json::parse(ran.out);
    const Json* pin = AudioPin(summary);
    ASSERT_NE(pin, nullptr);
    // 50 ms frames on this model; none trimmed in three seconds.
    EXPECT_GE((*pin)["frames"].get<int>(), 20);
    EXPECT_EQ((*pin)["bytes"].get<unsigned long long>(), (*pin)["frames"].get<unsigned long long>() * 9600);
    EXPECT_EQ((*pin)["trimmed_bytes"], 0);
    EXPECT_EQ((*pin)["dropped_buffers"], 0);
    EXPECT_FALSE(pin->contains("av_offset_ms"));  // no video beside it
    ExpectWav(ReadFile(Path("a.wav")), (*pin)["bytes"].get<unsigned long long>());
}

TEST_F(KvcapAudioTest, InterruptedCaptureStillCompletesTheWaveFile) {
    const std::string wav = Path("cut.wav");
    const std::vector<std::string> args =
        Command("1", {"capture", "--pin", "audio", "--for", "600", "--out", wav, "--json", "--quiet"});
    const pid_t child = kvcap_test::StartProcess(args, m_dir);
    // Ctrl-C once some buffers are on disk (a hang guard of 60 s, not a time limit).
    for (int i = 0; i < 6000; ++i) {
        std::error_code ignored;
        if (fs::exists(wav) && fs::file_size(wav, ignored) > 44 + 3 * 9600) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Json summary = Json::parse(ReadFile(m_dir / "stdout"));
    EXPECT_TRUE(summary["interrupted"].get<bool>());
    const Json* pin = AudioPin(summary);
    ASSERT_NE(pin, nullptr);
    ExpectWav(ReadFile(wav), (*pin)["bytes"].get<unsigned long long>());
}

// Twice real speed keeps the joint capture short; under the thread checker, whose slowness costs
// the device its marked frames at that pace, real speed.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kJointSpeed = "1";
#else
constexpr const char* kJointSpeed = "2";
#endif

TEST_F(KvcapAudioTest, JointCaptureReportsTheAvOffset) {
    // Whole frames at 29.97 a second: a busy machine still delivers most.
    const Ran ran = Kvcap({"capture", "--pin", "video", "--pin", "audio", "--size", "720x480", "--interval",
                           "333667", "--for", "8", "--json", "--quiet"},
                          kJointSpeed);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const Json summary = Json::parse(ran.out);
    const Json* pin = AudioPin(summary);
    ASSERT_NE(pin, nullptr);
    // One mark a second; a second whose marked frame or click fell outside the capture has none.
    EXPECT_GE((*pin)["av_offset_pairs"].get<int>(), 3);
    ASSERT_FALSE((*pin)["av_offset_ms"].is_null());
    // Its sign and size depend on how late the machine completes each buffer; a click is paired
    // only with a marked frame less than half a second away.
    EXPECT_LT(std::abs((*pin)["av_offset_ms"].get<double>()), 500.0);
    EXPECT_GE((*pin)["av_offset_spread_ms"].get<double>(), 0.0);
    EXPECT_EQ((*pin)["dropped_buffers"], 0);
}

TEST_F(KvcapAudioTest, AudioDriftOptionIsChecked) {
    for (const char* ppm : {"20001", "-20001", "fast"}) {
        SCOPED_TRACE(ppm);
        const Ran ran = Kvcap({"--emu-audio-ppm", ppm, "capture", "--pin", "audio", "--frames", "1"});
        EXPECT_EQ(ran.exitCode, 2) << ran.err;
    }
    // A drifting clock still delivers whole frames.
    const Ran ran =
        Kvcap({"--emu-audio-ppm", "20000", "capture", "--pin", "audio", "--frames", "5", "--json"});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    EXPECT_EQ((*AudioPin(Json::parse(ran.out)))["frames"], 5);
}

// Ten minutes of platform time at ten times real speed, with and without drift.
class KvcapAudioLongTest : public KvcapAudioTest {
  protected:
    void SetUp() override {
        if (std::getenv("KV_LONG_TESTS") == nullptr) {
            GTEST_SKIP() << "runs with scripts/test.sh --long";
        }
        KvcapAudioTest::SetUp();
    }
    Json TenMinutes(const char* ppm) {
        const Ran ran =
            Kvcap({"--emu-audio-ppm", ppm, "capture", "--pin", "video", "--pin", "audio", "--size", "720x480",
                   "--interval", "333667", "--for", "600", "--json", "--quiet"},
                  "10");
        EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
        const Json summary = Json::parse(ran.out);
        const Json* pin = AudioPin(summary);
        return pin != nullptr ? *pin : Json();
    }
};

TEST_F(KvcapAudioLongTest, DriftIsTrimmedInSteps) {
    const Json pin = TenMinutes("2000");
    const auto trimmed = pin["trimmed_bytes"].get<unsigned long long>();
    EXPECT_GT(trimmed, 0u);
    EXPECT_EQ(trimmed % 16, 0u);
    EXPECT_GT(pin["dropped_buffers"].get<int>(), 0);
}

TEST_F(KvcapAudioLongTest, NoDriftNothingEmptiedAndTheOffsetHolds) {
    const Json pin = TenMinutes("0");
    EXPECT_EQ(pin["dropped_buffers"], 0);
    // At most one field of 48 kHz stereo 16-bit audio.
    EXPECT_LE(pin["trimmed_bytes"].get<unsigned long long>(), 3204u);
    EXPECT_GE(pin["av_offset_pairs"].get<int>(), 550);
    // Within one video frame over the whole capture.
    EXPECT_LE(pin["av_offset_spread_ms"].get<double>(), 33.37);
}

}  // namespace
