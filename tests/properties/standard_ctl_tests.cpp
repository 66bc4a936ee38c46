// kvcap ctl against the emulated device: controls by name through the standard sets, kept in the
// device's store across processes, and the model's refusals with their statuses.
#include "tests/properties/kvcap_runner.h"

namespace properties_test {
namespace {

using KvcapCtl = KvcapRunner;

// Searches the listing's "controls" array for a matching "name". It returns a pointer into `list`,
// valid only while `list` lives, or nullptr when no control matches.
const nlohmann::json* ControlNamed(const nlohmann::json& list, const std::string& name) {
    for (const auto& control : list["controls"]) {
        if (control["name"] == name) {
            return &control;
        }
    }
    return nullptr;
}

TEST_F(KvcapCtl, BrightnessSetInOneProcessIsReadInTheNextAndListedWithItsRange) {
    const Ran before = Kvcap({"ctl", "--list"});
    ASSERT_EQ(before.exitCode, 0);
    const nlohmann::json* brightness = ControlNamed(before.json, "brightness");
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ((*brightness)["minimum"], 0);
    EXPECT_EQ((*brightness)["maximum"], 255);
    EXPECT_EQ((*brightness)["step"], 1);
    EXPECT_EQ((*brightness)["default"], 109);

    // Several assignments, separated by commas, go in one --set.
    ASSERT_EQ(Kvcap({"ctl", "--set", "brightness=200,contrast=90"}).exitCode, 0);
    // A separate process reads the value back, so it must have been kept in the device's store.
    const Ran get = Kvcap({"ctl", "--get", "brightness"});
    ASSERT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.json["value"], 200);
    EXPECT_EQ((*ControlNamed(Kvcap({"ctl", "--list"}).json, "contrast"))["value"], 90);
}

TEST_F(KvcapCtl, PalModelTakesPalStandardsAndRefusesNtsc) {
    const std::vector<std::string> device = {"--device", "emu:7E31:6521"};
    // The --device selection is inserted ahead of the subcommand on every run.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), device.begin(), device.end());
        return Kvcap(args);
    };
    EXPECT_EQ(run({"ctl", "--set", "standard=PAL-B"}).exitCode, 0);
    const Ran refused = run({"ctl", "--set", "standard=NTSC-M"});
    // Exit code 1 with the driver's status in the JSON marks a refusal by the device. Exit code 2
    // marks arguments rejected before the device starts.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.json["status"], "STATUS_INVALID_PARAMETER");
    const Ran status = run({"ctl", "--status"});
    ASSERT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.json["standard"], "PAL-B");
    // The status reports 625 lines for the PAL-B standard set above.
    EXPECT_EQ(status.json["lines"], 625);
}

TEST_F(KvcapCtl, InputByConnectorNameAndFrequencyOnATunerModel) {
    const std::vector<std::string> device = {"--device", "emu:7E31:E100"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), device.begin(), device.end());
        return Kvcap(args);
    };
    // The frequency is given in Hz and read back unchanged from the tuner status.
    ASSERT_EQ(run({"ctl", "--set", "input=svideo,frequency=67250000"}).exitCode, 0);
    EXPECT_EQ(run({"ctl", "--get", "input"}).json["value"], "svideo");
    const Ran status = run({"ctl", "--status"});
    ASSERT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.json["tuner"]["frequency"], 67250000);
    // The model's crossbar has no RGB input.
    EXPECT_EQ(run({"ctl", "--set", "input=rgb"}).exitCode, 1);
}

TEST_F(KvcapCtl, UnknownNamesAndValuesAreRefusedBeforeTheDeviceStarts) {
    // Each of these exits with 2: a misspelt name, an unknown standard, a missing value, an
    // unknown input, an unknown control, and a non-numeric value.
    EXPECT_EQ(Kvcap({"ctl", "--set", "brightnes=1"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"ctl", "--set", "standard=PAL-Q"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"ctl", "--set", "brightness"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"ctl", "--set", "input=hdmi"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"ctl", "--get", "loudness"}).exitCode, 2);
    EXPECT_EQ(Kvcap({"ctl", "--set", "volume=loud"}).exitCode, 2);
}

// The audio filter has its volume and mute nodes with the direct-sound setting.
constexpr const char* kAudioNodes = "CustomAnalogAudioDirectSoundPatchProperty=1";

TEST_F(KvcapCtl, AudioAndEncoderControlsSetInOneProcessReadBackInTheNext) {
    // The direct-sound setting is stored first, so that the audio filter exposes its volume and
    // mute nodes.
    ASSERT_EQ(Kvcap({"settings", "--set", kAudioNodes}).exitCode, 0);
    struct Case {
        const char* name;
        int value;
    };
    const Case cases[] = {
        {"volume", 35},    {"mute", 1},          {"keyframe_rate", 45},
        {"quality", 7300}, {"bitrate", 8000000}, {"bitrate_mode", 2},
    };
    std::string assignments;
    for (const Case& c : cases) {
        // Builds a single "volume=35,mute=1,..." argument out of the cases.
        assignments += (assignments.empty() ? "" : ",") + std::string(c.name) + "=" + std::to_string(c.value);
    }
    ASSERT_EQ(Kvcap({"ctl", "--set", assignments}).exitCode, 0);
    // One listing, taken after the set, is compared against each separate get.
    const Ran list = Kvcap({"ctl", "--list"});
    ASSERT_EQ(list.exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran get = Kvcap({"ctl", "--get", c.name});
        ASSERT_EQ(get.exitCode, 0);
        EXPECT_EQ(get.json["value"], c.value);
        const nlohmann::json* listed = ControlNamed(list.json, c.name);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ((*listed)["value"], c.value);
    }
    // The declared ranges of the volume node.
    const nlohmann::json* volume = ControlNamed(list.json, "volume");
    // The volume node is known to be present, because the loop above asserted that every case is
    // listed.
    EXPECT_EQ((*volume)["minimum"], 0);
    EXPECT_EQ((*volume)["maximum"], 100);
    EXPECT_EQ((*volume)["step"], 1);
}

TEST_F(KvcapCtl, CaptureChangesAControlAtItsSecondInTheSameProcess) {
    ASSERT_EQ(Kvcap({"settings", "--set", kAudioNodes}).exitCode, 0);
    const Ran capture = Kvcap({"capture", "--pin", "video", "--for", "2", "--quiet", "--ctl",
                               "brightness=200@1", "--ctl", "volume=20@0.5"});
    ASSERT_EQ(capture.exitCode, 0);
    ASSERT_EQ(capture.json["controls"].size(), 2u);
    // In time order, each made no earlier than asked.
    EXPECT_EQ(capture.json["controls"][0]["set"], "volume=20");
    EXPECT_GE(capture.json["controls"][0]["made_at"].get<double>(), 0.5);
    EXPECT_EQ(capture.json["controls"][1]["set"], "brightness=200");
    EXPECT_GE(capture.json["controls"][1]["made_at"].get<double>(), 1.0);
    // Values set during the capture are still there in the next process.
    EXPECT_EQ(Kvcap({"ctl", "--get", "brightness"}).json["value"], 200);
    EXPECT_EQ(Kvcap({"ctl", "--get", "volume"}).json["value"], 20);
}

TEST_F(KvcapCtl, CaptureControlsAreCheckedBeforeTheDeviceStarts) {
    // Each entry breaks one part of the form: a missing time, a missing value, a misspelt name, a
    // negative time, a non-numeric time, or an unknown standard.
    for (const char* wrong : {"brightness=200", "brightness@1", "brightnes=1@1", "brightness=200@-1",
                              "brightness=200@soon", "standard=PAL-Q@1"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(Kvcap({"capture", "--pin", "video", "--frames", "1", "--quiet", "--ctl", wrong}).exitCode,
                  2);
    }
}

}  // namespace
}  // namespace properties_test
