// kvcap record as its users run it: the built tool against the emulated device, its file read
// back with ffprobe and decoded with ffmpeg (Debian's ffmpeg package, libavcodec underneath), its
// report, Ctrl-C in the middle, the refusals made before any pin runs, and the captions.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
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

// The platform clock's speed for the recordings: faster than real time to keep the tests short,
// real time under the thread checker, whose slowness would otherwise cost the device its frames.
#if defined(__SANITIZE_THREAD__)
const std::string kFast = "1";
const std::string kTwice = "1";
#else
const std::string kFast = "4";
const std::string kTwice = "2";
#endif

constexpr int kWidth = 720;
constexpr int kHeight = 480;

class KvcapRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvcap-record-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "store");
        fs::create_directory(m_dir / "run");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> Command(const std::string& speed, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {KVCAP_PATH, "--speed", speed, "--registry",
                                        (m_dir / "store").string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    Ran Kvcap(const std::vector<std::string>& args, const std::string& speed = kFast) const {
        return kvcap_test::RunProcess(Command(speed, args), m_dir / "run");
    }
    Ran Tool(std::vector<std::string> args) const {
        return kvcap_test::RunProcess(std::move(args), m_dir / "run");
    }
    // ffprobe's streams of `file` with the frames counted by decoding.
    Json Probe(const std::string& file) const {
        const Ran run = Tool({FFPROBE_PATH, "-v", "error", "-count_frames", "-show_entries",
                              "stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                              "nb_read_frames,sample_rate,channels,field_order,sample_aspect_ratio",
                              "-of", "json", file});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return Json::parse(run.out.empty() ? "{}" : run.out);
    }
    // Seconds of sound: the last audio packet's end.
    double AudioSeconds(const std::string& file) const {
        const Ran run = Tool({FFPROBE_PATH, "-v", "error", "-select_streams", "a", "-show_entries",
                              "packet=pts_time,duration_time", "-of", "json", file});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const Json packets = Json::parse(run.out)["packets"];
        if (packets.empty()) {
            return 0;
        }
        return std::stod(packets.back()["pts_time"].get<std::string>()) +
               std::stod(packets.back()["duration_time"].get<std::string>());
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

const Json* StreamOf(const Json& probe, const char* type) {
    for (const Json& stream : probe["streams"]) {
        if (stream["codec_type"] == type) {
            return &stream;
        }
    }
    return nullptr;
}

TEST_F(KvcapRecordTest, Ffv1AndPcmInMatroskaWithTheEmulatedLines) {
    constexpr double kSeconds = 4;
    const Ran run = Kvcap({"record", "-o", Path("t.mkv"), "--for", "4", "--json", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json report = Json::parse(run.out);
    EXPECT_EQ(report["status"], "STATUS_SUCCESS");
    EXPECT_FALSE(report["interrupted"].get<bool>());
    EXPECT_EQ(report["output_bytes"].get<std::uint64_t>(), fs::file_size(Path("t.mkv")));

    const Json probe = Probe(Path("t.mkv"));
    ASSERT_EQ(probe["streams"].size(), 2u);
    const Json* video = StreamOf(probe, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["codec_name"], "ffv1");
    EXPECT_EQ((*video)["width"], kWidth);
    EXPECT_EQ((*video)["height"], kHeight);
    EXPECT_EQ((*video)["r_frame_rate"], "30000/1001");
    EXPECT_EQ((*video)["avg_frame_rate"], "30000/1001");
    EXPECT_EQ((*video)["field_order"], "tt");
    EXPECT_EQ((*video)["sample_aspect_ratio"], "10:11");
    // Every frame slot up to the last picture is a written picture or a counted loss (a busy
    // machine loses some on the way), and the pictures reach the end. Pictures the pin completes
    // late are stamped late, so a loss counted from the stamps may be off by a slot now and then.
    const auto written = std::stoull((*video)["nb_read_frames"].get<std::string>());
    EXPECT_EQ(written, report["frames_written"].get<std::uint64_t>());
    const std::uint64_t accounted = written + report["frames_dropped_by_device"].get<std::uint64_t>() +
                                    report["frames_dropped_by_recorder"].get<std::uint64_t>();
    const double seconds = report["seconds"].get<double>();
    const double slots = std::round(seconds * 30000 / 1001) + 1;
    EXPECT_NEAR(static_cast<double>(accounted), slots, 1.0 + 0.06 * slots) << run.out;
    EXPECT_NEAR(seconds, kSeconds, 0.2);
    EXPECT_GT(written, 10u);

    const Json* audio = StreamOf(probe, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ((*audio)["codec_name"], "pcm_s16le");
    EXPECT_EQ((*audio)["sample_rate"], "48000");
    EXPECT_EQ((*audio)["channels"], 2);
    // Within one 50 ms audio frame of the recording's length.
    EXPECT_NEAR(AudioSeconds(Path("t.mkv")), kSeconds, 0.05);

    // Decoded: on picture line L luma 16 + (L mod 220), V 64 on the first field's lines and 192 on
    // the second's, U one value per picture (below the first line, which marks each second).
    const Ran decoded = Tool({FFMPEG_PATH, "-v", "error", "-i", Path("t.mkv"), "-fps_mode", "passthrough",
                              "-f", "rawvideo", "-pix_fmt", "yuv422p", "-y", Path("d.yuv")});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string frames = ReadFile(Path("d.yuv"));
    constexpr std::size_t kChroma = kWidth / 2 * kHeight;
    constexpr std::size_t kFrame = kWidth * kHeight + 2 * kChroma;
    ASSERT_EQ(frames.size(), written * kFrame);
    std::size_t wrong = 0;
    for (std::size_t f = 1; f < written; ++f) {
        const auto* y = reinterpret_cast<const unsigned char*>(frames.data()) + f * kFrame;
        const unsigned char* u = y + kWidth * kHeight;
        const unsigned char* v = u + kChroma;
        for (int line = 2; line < kHeight; ++line) {
            for (int x = 0; x < kWidth / 2; x += 37) {
                wrong += y[line * kWidth + 2 * x] != 16 + line % 220;
                wrong += u[line * kWidth / 2 + x] != u[2 * kWidth / 2];
                wrong += v[line * kWidth / 2 + x] != (line % 2 == 0 ? 64 : 192);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Ctrl-C at some moment of a long recording: the pins stop, the file is completed and plays to its
// last frame.
TEST_F(KvcapRecordTest, InterruptedRecordingPlaysToItsLastFrame) {
    const std::string file = Path("cut.mkv");
    const std::vector<std::string> args =
        Command(kTwice, {"record", "-o", file, "--for", "30", "--json", "--quiet"});
    const pid_t child = kvcap_test::StartProcess(args, m_dir);
    // Once pictures are on disk, at a moment that differs from run to run (a hang guard of 60 s,
    // not a time limit).
    const auto threshold =
        300000 +
        static_cast<std::uintmax_t>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    for (int i = 0; i < 6000; ++i) {
        std::error_code ignored;
        if (fs::exists(file) && fs::file_size(file, ignored) > threshold) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Json report = Json::parse(ReadFile(m_dir / "stdout"));
    EXPECT_TRUE(report["interrupted"].get<bool>());
    const Json probe = Probe(file);
    const Json* video = StreamOf(probe, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(std::stoull((*video)["nb_read_frames"].get<std::string>()),
              report["frames_written"].get<std::uint64_t>());
    // The last second decodes without a complaint.
    const Ran tail = Tool({FFMPEG_PATH, "-v", "error", "-sseof", "-1", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(tail.exitCode, 0);
    EXPECT_EQ(tail.err, "");
}

// What cannot work is refused before the device starts: the settings store stays untouched.
TEST_F(KvcapRecordTest, RefusalsComeBeforeAnyPinRuns) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"-o", "/nonexistent/x.mkv"}, 5, "cannot write /nonexistent/x.mkv: No such file or directory"},
        {{"-o", Path("x.mov")}, 2, ".mkv, .avi or .mp4"},
        {{"-o", Path("x.mp4")}, 2, "H.264 only"},
        {{"-o", Path("x.avi"), "--captions", "embedded"}, 2, "Matroska"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"record"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran run = Kvcap(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(c.args[1]));
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "store"));
}

TEST_F(KvcapRecordTest, OtherCodecsAndContainers) {
    struct Case {
        const char* file;
        std::vector<std::string> options;
        const char* video;
        const char* audio;  // null: no sound track
    };
    const std::vector<Case> cases = {
        {"raw.avi", {"--codec", "rawvideo"}, "rawvideo", "pcm_s16le"},
        {"h264.mp4", {"--codec", "h264"}, "h264", "flac"},
        {"flac.mkv", {"--audio-codec", "flac"}, "ffv1", "flac"},
        {"mute.mkv", {"--no-audio"}, "ffv1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"record", "-o", Path(c.file), "--for", "1", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Ran run = Kvcap(args, kTwice);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json probe = Probe(Path(c.file));
        const Json* video = StreamOf(probe, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ((*video)["codec_name"], c.video);
        EXPECT_EQ((*video)["width"], kWidth);
        const Json* audio = StreamOf(probe, "audio");
        if (c.audio == nullptr) {
            EXPECT_EQ(audio, nullptr);
        } else {
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ((*audio)["codec_name"], c.audio);
        }
    }
}

// Line 21 read back: the emulated caption text in a .srt beside the file, every cue inside the
// recording, or as a subtitle track in the Matroska file; the CGMS-A copy bits reported.
TEST_F(KvcapRecordTest, CaptionsAsSrtOrSubtitleTrack) {
    // A short text comes round every few frames: a busy machine that loses some still shows it.
    const std::string text = "KVCAP CC";
    const Ran srt = Kvcap({"--emu-captions", text, "--emu-cgms", "1", "record", "-o", Path("cc.mkv"), "--for",
                           "3", "--captions", "srt", "--json", "--quiet"},
                          kTwice);
    ASSERT_EQ(srt.exitCode, 0) << srt.err;
    const Json report = Json::parse(srt.out);
    EXPECT_EQ(report["caption_file"], Path("cc.srt"));
    EXPECT_GE(report["caption_lines"].get<int>(), 1);
    EXPECT_EQ(report["vbi"]["cgms_a"]["copy"], "copy never");
    const std::string cues = ReadFile(Path("cc.srt"));
    EXPECT_NE(cues.find("\n" + text + "\n"), std::string::npos) << cues;
    // Every "HH:MM:SS,mmm --> HH:MM:SS,mmm" inside the three seconds, each cue in order.
    std::size_t at = 0;
    std::size_t timed = 0;
    while ((at = cues.find(" --> ", at)) != std::string::npos) {
        auto seconds = [&](std::size_t from) {
            return std::stoi(cues.substr(from, 2)) * 3600 + std::stoi(cues.substr(from + 3, 2)) * 60 +
                   std::stoi(cues.substr(from + 6, 2)) + std::stoi(cues.substr(from + 9, 3)) / 1000.0;
        };
        const double start = seconds(at - 12);
        const double end = seconds(at + 5);
        EXPECT_LE(0.0, start);
        EXPECT_LT(start, end);
        EXPECT_LE(end, 3.0);
        ++timed;
        at += 5;
    }
    EXPECT_GE(timed, 1u);

    const Ran embedded = Kvcap({"--emu-captions", text, "record", "-o", Path("sub.mkv"), "--for", "3",
                                "--captions", "embedded", "--quiet"},
                               kTwice);
    ASSERT_EQ(embedded.exitCode, 0) << embedded.err;
    const Json probe = Probe(Path("sub.mkv"));
    const Json* subtitles = StreamOf(probe, "subtitle");
    ASSERT_NE(subtitles, nullptr);
    EXPECT_EQ((*subtitles)["codec_name"], "subrip");
    const Ran extracted =
        Tool({FFMPEG_PATH, "-v", "error", "-i", Path("sub.mkv"), "-map", "0:s", "-f", "srt", "-"});
    EXPECT_NE(extracted.out.find(text), std::string::npos) << extracted.out;
}

}  // namespace
