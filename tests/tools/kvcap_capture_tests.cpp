// kvcap capture as its users run it: the built tool against the emulated device, its files, its
// per-buffer records and summary, the settings a capture leaves, and an unplug mid-capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/kvcap_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Ran = kvcap_test::ProcessRun;
using kvcap_test::ReadFile;

class KvcapCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvcap-capture-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "store");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // kvcap at real speed with a private store: 720 x 480 pictures at 30 a second.
    Ran Kvcap(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {KVCAP_PATH, "--speed", "1", "--registry", (m_dir / "store").string()};
        all.insert(all.end(), args.begin(), args.end());
        return kvcap_test::RunProcess(std::move(all), m_dir);
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

bool HasFlag(const Json& record, const char* name) {
    for (const auto& flag : record["flags"]) {
        if (flag == name) {
            return true;
        }
    }
    return false;
}

TEST_F(KvcapCaptureTest, VideoFramesWholeSpacedAndNumbered) {
    const Ran run =
        Kvcap({"capture", "--pin", "video", "--size", "720x480", "--interval", "333667", "--frames", "60",
               "--out", Path("v.yuv"), "--frames-json", Path("f.json"), "--json", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::file_size(Path("v.yuv")), 60u * 691200u);
    const Json summary = Json::parse(run.out);
    EXPECT_EQ(summary["status"], "STATUS_SUCCESS");
    const Json& pin = summary["pins"][0];
    EXPECT_EQ(pin["frames"], 60);
    EXPECT_EQ(pin["bytes"], 60ull * 691200u);
    EXPECT_GE(pin["min_delta"].get<long long>(), 333664);
    EXPECT_EQ(pin["dropped_property"]["drop_count"], 0);
    EXPECT_EQ(pin["dropped_property"]["average_frame_size"], 691200);

    const Json records = Json::parse(ReadFile(Path("f.json")));
    std::vector<Json> full;
    for (const Json& r : records) {
        if (r["data_used"] == 691200) {
            full.push_back(r);
        }
    }
    ASSERT_GE(full.size(), 60u);
    EXPECT_TRUE(HasFlag(records[0], "discontinuity"));
    for (size_t i = 1; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(HasFlag(full[i], "timevalid"));
        // A frame the parser completed while no client buffer waited (a starved reader on a busy
        // machine) shows as a step in the picture number, and its time slot stays empty.
        const long long step =
            full[i]["picture_number"].get<long long>() - full[i - 1]["picture_number"].get<long long>();
        EXPECT_GE(step, 1);
        EXPECT_GE(full[i]["time"].get<long long>() - full[i - 1]["time"].get<long long>(), step * 333664);
    }
}

TEST_F(KvcapCaptureTest, VbiUnitsAlongsideVideoAlternateFields) {
    const Ran run =
        Kvcap({"capture", "--pin", "video", "--pin", "vbi", "--size", "720x480", "--frames", "20", "--out",
               Path("v.y4m"), "--out", Path("u.vbi"), "--frames-json", Path("f.json"), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(Path("v.y4m")).rfind("YUV4MPEG2 W720 H480 ", 0), 0u);
    const Json records = Json::parse(ReadFile(Path("f.json")));
    unsigned previous = 0;
    long long previousPicture = 0;
    size_t units = 0;
    size_t pairs = 0;
    size_t alternating = 0;
    for (const Json& r : records) {
        if (r["pin"] != "vbi") {
            continue;
        }
        if (r["data_used"] == 0) {
            previous = 0;  // a field is missing
            continue;
        }
        ++units;
        const unsigned field = r["vbi_flags"].get<unsigned>() & 3u;
        EXPECT_TRUE(field == 1 || field == 2);
        if (previous != 0 && r["picture_number"].get<long long>() == previousPicture + 1) {
            ++pairs;
            alternating += field != previous ? 1 : 0;
        }
        previous = field;
        previousPicture = r["picture_number"].get<long long>();
    }
    // A field the bus lost under load breaks a pair: most pairs alternate, not all.
    EXPECT_GT(alternating * 2, pairs);
    EXPECT_GE(units, 20u);
    EXPECT_EQ(fs::file_size(Path("u.vbi")) % units, 0u);
}

TEST_F(KvcapCaptureTest, CaptureSettingsAreSavedWithTheStore) {
    ASSERT_EQ(Kvcap({"capture", "--pin", "video", "--size", "720x480", "--interval", "666667", "--frames",
                     "3", "--quiet"})
                  .exitCode,
              0);
    const Ran settings = Kvcap({"settings", "--json"});
    ASSERT_EQ(settings.exitCode, 0) << settings.err;
    const Json values = Json::parse(settings.out)["settings"];
    // As the save pass kept them: the value-set bit cleared.
    EXPECT_EQ(values["CustomPreviewVideoResolutionProperty"][0], 0x002D01E0);
    EXPECT_EQ(values["CustomAnalogVideoSkipFrameRateProperty"][0], 1);
    EXPECT_EQ(values["CustomAnalogVideoSplitProperty"], 1);
}

TEST_F(KvcapCaptureTest, UnplugEndsTheCaptureWithAClearMessage) {
    const Ran run = Kvcap({"--emu-fault", "unplug-after=1", "capture", "--pin", "video", "--for", "600",
                           "--out", Path("v.yuv"), "--quiet"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("stopped delivering"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Path("v.yuv")));
}

// The preview pair of the preview model offers only 800 x 600, a size the device never sends:
// the pin captures the standard's full frame and scales each field, so pictures arrive, without
// time stamps since the preview pin runs without a clock.
TEST_F(KvcapCaptureTest, PreviewPinOfThePreviewModelDeliversScaledPictures) {
    ASSERT_EQ(
        Kvcap({"--device", "emu:7E31:A100", "settings", "--set", "CustomAnalogVideoSkypePatchProperty=1"})
            .exitCode,
        0);
    const Ran run =
        Kvcap({"--device", "emu:7E31:A100", "capture", "--pin", "video", "--preview", "--frames", "8",
               "--out", Path("p.yuv"), "--frames-json", Path("f.json"), "--json", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    constexpr size_t kWidth = 800;
    constexpr size_t kHeight = 600;
    constexpr size_t kFrame = kWidth * kHeight * 2;
    const Json summary = Json::parse(run.out);
    const Json& pin = summary["pins"][0];
    EXPECT_EQ(pin["format"]["width"], kWidth);
    EXPECT_EQ(pin["format"]["height"], kHeight);
    EXPECT_EQ(pin["frames"], 8);
    EXPECT_EQ(pin["bytes"], 8 * kFrame);
    for (const Json& r : Json::parse(ReadFile(Path("f.json")))) {
        EXPECT_FALSE(HasFlag(r, "timevalid"));
        EXPECT_EQ(r["time"], 0);
        EXPECT_TRUE(r["data_used"] == kFrame || r["data_used"] == 0);
    }
    // Every picture after the first (black) is the line pattern scaled: each line one luma across
    // its width, and the fields woven, V of one field's value on the even lines and of the other's
    // on the odd ones (below the first lines, which a marking line may tint).
    const std::string pictures = ReadFile(Path("p.yuv"));
    ASSERT_EQ(pictures.size(), 8 * kFrame);
    for (size_t f = 1; f < 8; ++f) {
        SCOPED_TRACE(f);
        const auto* picture = reinterpret_cast<const unsigned char*>(pictures.data()) + f * kFrame;
        const unsigned char even = picture[6 * kWidth * 2 + 3];
        const unsigned char odd = picture[7 * kWidth * 2 + 3];
        EXPECT_TRUE((even == 64 && odd == 192) || (even == 192 && odd == 64)) << int{even} << " " << int{odd};
        size_t uneven = 0;
        for (size_t line = 6; line < kHeight; ++line) {
            const unsigned char* p = picture + line * kWidth * 2;
            for (size_t x = 0; x < kWidth * 2; x += 4) {
                uneven += p[x] != p[0] || p[x + 2] != p[0] || p[x + 3] != (line % 2 == 0 ? even : odd);
            }
        }
        EXPECT_EQ(uneven, 0u);
    }
}

TEST_F(KvcapCaptureTest, RefusesMoreFilesThanPinsAndASecondPinOfAKind) {
    EXPECT_EQ(Kvcap({"capture", "--pin", "video", "--out", Path("a"), "--out", Path("b")}).exitCode, 2);
    EXPECT_EQ(Kvcap({"capture", "--pin", "video", "--pin", "video", "--frames", "1"}).exitCode, 2);
}

}  // namespace
