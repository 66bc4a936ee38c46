// Saving the settings of a device: what is written under which names, bit 27, and that a pass
// reaches the store file in one write.
#include <functional>

#include "driver/core/SettingsStore.h"
#include "tests/driver/settings_fixture.h"

namespace settings_test {
namespace {

// One save case: a change made to the loaded device, and the names and values the store must then
// hold.
struct SavedCase {
    const char* what;
    std::function<void(CDevice&)> set;
    std::vector<std::pair<const char*, ULONG>> saved;
};

TEST_F(SettingsTest, SaveWritesValuesMirrorsAndStripsPendingChanges) {
    TestDevice device(kInstanceId);
    // Loading first puts every field at its default, so the save writes a full set and each case
    // checks only the names it changed.
    LoadSettings(device.get());
    // 0x08000000 is bit 27. It is cleared from per-channel, per-stream, crossbar input and
    // auto-scan values (0x08000050 becomes 0x50). Bit rates keep it: 150000000 is 0x8F0D180 and is
    // saved unchanged. Other device-wide values also keep it.
    const SavedCase cases[] = {
        {"per-channel index 0 and its plain mirror",
         [](CDevice& d) { d.AnalogVideoProcAmpHueProperty[0] = 77; },
         {{"AnalogVideoProcAmpHuePropertyA", 77}, {"AnalogVideoProcAmpHueProperty", 77}}},
        {"per-channel bit 27",
         [](CDevice& d) { d.AnalogVideoProcAmpHueProperty[3] = 0x08000050; },
         {{"AnalogVideoProcAmpHuePropertyD", 0x50}}},
        {"per-stream bit 27",
         [](CDevice& d) { d.CustomEncoderVideoGopProperty[5] = 0x0800003C; },
         {{"CustomEncoderVideoGopPropertyF", 0x3C}}},
        {"per-stream bit rate keeps bit 27",
         [](CDevice& d) { d.CustomEncoderVideoBitRateProperty[2] = 150000000; },
         {{"CustomEncoderVideoBitRatePropertyC", 150000000}}},
        {"per-stream index 0 mirror",
         [](CDevice& d) { d.CustomEncoderVideoBitRateProperty[0] = 0x08000001; },
         {{"CustomEncoderVideoBitRatePropertyA", 0x08000001},
          {"CustomEncoderVideoBitRateProperty", 0x08000001}}},
        {"crossbar input bit 27",
         [](CDevice& d) { d.AnalogCrossbarVideoInputProperty = 0x08000002; },
         {{"AnalogCrossbarVideoInputProperty", 2}}},
        {"crossbar auto-scan bit 27",
         [](CDevice& d) { d.AnalogCrossbarVideoInputAutoScanProperty = 0x08000001; },
         {{"AnalogCrossbarVideoInputAutoScanProperty", 1}}},
        {"other device-wide values unchanged",
         [](CDevice& d) { d.CustomAnalogVideoSkypePatchProperty = 0x08000001; },
         {{"CustomAnalogVideoSkypePatchProperty", 0x08000001}}},
        {"first tuner under A and plain names",
         [](CDevice& d) {
             // Tuner A is saved under both A-suffixed and plain names (EncryptKeyA3 and
             // EncryptKey3). Tuner B is saved only under B names.
             d.DigitalTuner[0].Bandwidth = 8;
             d.DigitalTuner[0].EncryptKey[3] = 0x55;
             d.DigitalTuner[1].Bandwidth = 7;
         },
         {{"DigitalTunerBandwidthPropertyA", 8},
          {"DigitalTunerBandwidthProperty", 8},
          {"DigitalTunerEncryptKeyA3", 0x55},
          {"DigitalTunerEncryptKey3", 0x55},
          {"DigitalTunerBandwidthPropertyB", 7}}},
        {"timing slot 0 and its plain mirror",
         [](CDevice& d) { d.TimingSlots[1][0].RefreshRate = 60; },
         {{"#01#RefreshRateA", 60}, {"#01#RefreshRate", 60}}},
        {"negative timing value",
         [](CDevice& d) { d.TimingSlots[0][4].PolarityY = -1; },
         {{"#00#PolarityYE", 0xFFFFFFFF}}},
        {"audio line",
         [](CDevice& d) { d.AnalogAudioMuteProperty[6] = 1; },
         {{"AnalogAudioMuteProperty6", 1}}},
        {"stream 27 ends in a backslash",
         [](CDevice& d) { d.CustomEncoderVideoGopProperty[27] = 12; },
         {{"CustomEncoderVideoGopProperty\\", 12}}},
        {"animation clip under one-digit names",
         [](CDevice& d) { d.CustomAnalogVideoAnimationClipLocationsCH3HProperty[1] = 480; },
         {{"CustomAnalogVideoAnimationClipLocationsCH3HPropertyB", 480}}},
        {"medical flag is saved",
         [](CDevice& d) { d.CustomCompanyMedicalProperty = 1; },
         {{"CustomCompanyMedicalProperty", 1}}},
        {"processor technology low 16 bits",
         [](CDevice& d) { d.CustomProcessorTechnologyProperty = 0x7F0005; },
         {{"CustomProcessorTechnologyProperty", 5}}},
    };
    // Each case changes a different field, so applying all of them before one save lets no case
    // overwrite another.
    for (const SavedCase& c : cases) {
        c.set(*device.get());
    }
    SaveSettings(device.get());
    // Dropping the in-memory store makes every Stored below read from the file the save wrote.
    Restart();
    for (const SavedCase& c : cases) {
        for (const auto& [name, value] : c.saved) {
            EXPECT_EQ(Stored(device, name), value) << c.what << ": " << name;
        }
    }
}

TEST_F(SettingsTest, LoadOnlyValuesAreNotSaved) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    device->CustomAnalogVideoDropCountProperty = 5;
    device->CustomCompanyOemAProperty = 1;
    // Needs more than 32 bits. Like the other fields set here, it is kept in memory only.
    device->CustomAnalogVideoTotalOutputFrames = 0x100000001ull;
    device->DigitalTuner[0].SignalLocked = 1;
    SaveSettings(device.get());
    // Clone stream type and clone output names are read by the load (see the load tests), yet the
    // save writes none of these names, even with their loaded defaults.
    for (const char* name : {"CustomAnalogVideoDropCountProperty", "CustomCompanyOemAProperty",
                             "CustomAnalogVideoTotalOutputFrames", "DigitalTunerSignalLockedPropertyA",
                             "CustomCloneFiltersStreamTypeProperty", "CustomAnalogVideoCloneOutputPropertyA",
                             "CustomEncoderVideoCropXPropertyA", "AnalogVideoDecoderStatusProperty"}) {
        EXPECT_EQ(Stored(device, name), std::nullopt) << name;
    }
}

// Values of the plain name and of a timing overflow settle after one round trip.
TEST_F(SettingsTest, RoundTripRewritesWhatTheLoadMadeOfTheStore) {
    TestDevice device(kInstanceId);
    Put(device, "AnalogVideoProcAmpHueProperty", 5);
    Put(device, "#01#RefreshRateB", 70000);
    Put(device, "CustomProcessorTechnologyProperty", 5);
    LoadSettings(device.get());
    SaveSettings(device.get());
    // The load ignored the plain name's 5, so hue channel 0 stayed 128, and the save rewrites both
    // the plain and the A name with 128.
    EXPECT_EQ(Stored(device, "AnalogVideoProcAmpHueProperty"), 128u);
    EXPECT_EQ(Stored(device, "AnalogVideoProcAmpHuePropertyA"), 128u);
    // The load turned 70000 into 4464, and the save writes that back, so the next load reads the
    // same value.
    EXPECT_EQ(Stored(device, "#01#RefreshRateB"), 4464u);
    // The load merged 5 into 0x7F0005, and the save stores only the low 16 bits, 5 again.
    EXPECT_EQ(Stored(device, "CustomProcessorTechnologyProperty"), 5u);
}

TEST_F(SettingsTest, AnimationClipLocationSurvivesStopAndStart) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    // Clip arrays are written under their own names and have to come back through a new device
    // object, not just stay in memory.
    device->CustomAnalogVideoAnimationClipLocationsCH2YProperty[7] = 123;
    device->CustomAnalogVideoAnimationClipLocationsCH0Property[0] = 9;
    SaveSettings(device.get());
    Restart();

    // A new device with the same instance id reads the same store file the first one saved to.
    TestDevice restarted(kInstanceId);
    LoadSettings(restarted.get());
    EXPECT_EQ(restarted->CustomAnalogVideoAnimationClipLocationsCH2YProperty[7], 123u);
    EXPECT_EQ(restarted->CustomAnalogVideoAnimationClipLocationsCH0Property[0], 9u);
}

TEST_F(SettingsTest, SavePassReachesTheFileInOneWrite) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    device->AnalogTunerCountryProperty = 1;
    const std::uint64_t writesBefore = kv::registry::faults::CompletedFileWrites();
    SaveSettings(device.get());
    // The whole save pass, with its many values, counts as exactly one completed file write.
    EXPECT_EQ(kv::registry::faults::CompletedFileWrites(), writesBefore + 1);

    Restart();
    TestDevice restarted(kInstanceId);
    LoadSettings(restarted.get());
    EXPECT_EQ(restarted->AnalogTunerCountryProperty, 1u);
    // Stream 31's audio bit rate was never changed, yet its default 32000 is stored under the '`'
    // name, so the single write carries the full set.
    EXPECT_EQ(Stored(restarted, "CustomEncoderAudioBitRateProperty`"), 32000u);
}

TEST_F(SettingsTest, SaveIgnoresWriteFailures) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    // SaveSettings returns nothing to check. With every set failing, the store ends up without the
    // name and the save goes on without error.
    kv::registry::faults::FailSets(STATUS_ACCESS_DENIED);
    SaveSettings(device.get());
    kv::registry::faults::ClearAll();
    EXPECT_EQ(Stored(device, "AnalogTunerCountryProperty"), std::nullopt);
}

TEST_F(SettingsTest, TwoDevicesKeepSeparateStores) {
    TestDevice first("USB\\VID_7E31&PID_6522\\0001");
    TestDevice second("USB\\VID_7E31&PID_6522\\0002");
    LoadSettings(first.get());
    LoadSettings(second.get());
    first->AnalogVideoProcAmpHueProperty[0] = 10;
    second->AnalogVideoProcAmpHueProperty[0] = 20;
    SaveSettings(first.get());
    SaveSettings(second.get());
    Restart();

    TestDevice firstAgain("USB\\VID_7E31&PID_6522\\0001");
    TestDevice secondAgain("USB\\VID_7E31&PID_6522\\0002");
    LoadSettings(firstAgain.get());
    LoadSettings(secondAgain.get());
    EXPECT_EQ(firstAgain->AnalogVideoProcAmpHueProperty[0], 10u);
    EXPECT_EQ(secondAgain->AnalogVideoProcAmpHueProperty[0], 20u);
    // The store file path comes from the instance id and differs for the two devices, which is why
    // their values stay apart.
    EXPECT_NE(kv::registry::StoreFilePath(first.pdo.InstanceId),
              kv::registry::StoreFilePath(second.pdo.InstanceId));
}

}  // namespace
}  // namespace settings_test
