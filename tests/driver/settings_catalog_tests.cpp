// The listing of the settings for tools, and the lookup of registry names.
#include <map>

#include "driver/core/SettingsCatalog.h"
#include "driver/core/SettingsStore.h"
#include "tests/driver/settings_fixture.h"

namespace settings_test {
namespace {

// Collects the listing keyed by name; a second view under one name fails the test instead of
// silently replacing the first.
std::map<std::string, SettingView> ListSettings(const CDeviceSettings& settings) {
    std::map<std::string, SettingView> views;
    ForEachSetting(settings, [&](const SettingView& view) {
        EXPECT_TRUE(views.emplace(view.name, view).second) << "listed twice: " << view.name;
    });
    return views;
}

// Two values are set after the load: a negative timing field checks signed values and a per-slot
// index, and a byte count above 32 bits checks that the view keeps the full 64-bit value.
TEST_F(SettingsTest, ListingShowsEverySettingAsLoaded) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());
    device->TimingSlots[0][3].FrontPorchY = -2;
    device->CustomAnalogAudioTotalOutputBytes = 0x100000000ull;
    const auto views = ListSettings(*device.get());

    struct Expected {
        const char* name;
        SettingScheme scheme;
        bool persistent;
        size_t count;
        size_t index;
        long long value;
    };
    // Each row checks one name: its scheme, whether it is saved, how many values its view holds
    // and one of those values, e.g. 16 per-channel entries with the last brightness at 109 and 32
    // per-stream entries with the last bit rate at 4000000.
    const Expected cases[] = {
        {"CustomDriverTestManagerPlatformProperty", SettingScheme::DeviceWide, false, 1, 0, 0},
        {"DigitalTunerCurrentFrequencyPropertyB", SettingScheme::DeviceWide, true, 1, 0, 545000},
        {"DigitalTunerEncryptKeyA0", SettingScheme::DeviceWide, true, 1, 0,
         device->DigitalTuner[0].EncryptKey[0]},
        {"AnalogAudioVolumeLevelProperty7", SettingScheme::DeviceWide, true, 1, 0, 100},
        {"AnalogTunerCountryProperty", SettingScheme::DeviceWide, true, 1, 0, 886},
        {"CustomProcessorTechnologyProperty", SettingScheme::DeviceWide, true, 1, 0, 3},
        {"CustomCloneFiltersStreamTypeProperty", SettingScheme::DeviceWide, false, 1, 0, 4294967295LL},
        {"CustomAnalogAudioTotalOutputBytes", SettingScheme::DeviceWide, false, 1, 0, 0x100000000LL},
        {"CustomCompanyOemYProperty", SettingScheme::DeviceWide, false, 1, 0, 0},
        {"#00#FrontPorchY", SettingScheme::TimingSlot, true, 10, 3, -2},
        {"AnalogVideoProcAmpBrightnessProperty", SettingScheme::PerChannel, true, 16, 15, 109},
        {"CustomAnalogVideoAnimationClipLocationsCH3HProperty", SettingScheme::PerChannel, true, 16, 0, 0},
        {"CustomAnalogVideoMultiSyncPositionYs_Local", SettingScheme::PerChannel, false, 16, 0, 0},
        {"CustomEncoderVideoBitRateProperty", SettingScheme::PerStream, true, 32, 31, 4000000},
        {"CustomEncoderVideoCropHProperty", SettingScheme::PerStream, false, 32, 0, 0},
    };
    for (const Expected& c : cases) {
        const auto found = views.find(c.name);
        ASSERT_NE(found, views.end()) << c.name;
        const SettingView& view = found->second;
        EXPECT_EQ(view.scheme, c.scheme) << c.name;
        EXPECT_EQ(view.persistent, c.persistent) << c.name;
        ASSERT_EQ(view.values.size(), c.count) << c.name;
        EXPECT_EQ(view.values[c.index], c.value) << c.name;
    }
    // Per-channel values are listed once under their base name, so the lettered channel name must
    // not appear as a setting of its own.
    for (const char* absent :
         {"AnalogVideoProcAmpHuePropertyA", "DigitalTunerBandwidthProperty",
          "CustomAnalogVideoAnimationClipLocationsCH00Property", "AnalogAudioMuteProperty"}) {
        EXPECT_EQ(views.count(absent), 0u) << absent;
    }
}

// Every value and array the device holds is listed once under its registry name.
TEST_F(SettingsTest, ListingNamesAreTheNamesTheDeviceReads) {
    TestDevice device(kInstanceId);
    // Works on a device that was never loaded: only names are checked here, not values.
    ForEachSetting(*device.get(), [&](const SettingView& view) {
        if (view.scheme == SettingScheme::DeviceWide) {
            EXPECT_TRUE(FindSettingName(view.name.c_str())) << view.name;
        } else {
            // An array view's name is a stem: with the first suffix 'A' added it must be a
            // readable name, while the bare stem must not be.
            const std::string first = view.name + 'A';
            EXPECT_TRUE(FindSettingName(first.c_str())) << first;
            EXPECT_FALSE(FindSettingName(view.name.c_str())) << view.name;
        }
    });
}

TEST_F(SettingsTest, FindSettingNameAcceptsOnlyNamesTheDeviceReads) {
    // The suffix ranges follow the view counts above: 16 channels take 'A' to 'P', 32 streams 'A'
    // to '`' (65 + 31 = 96 in ASCII, past 'Z' through '\\'), and 10 timing slots 'A' to 'J'; one
    // letter past each range fails, lower case is accepted, and a one- or two-digit channel number
    // both resolve.
    const std::pair<const char*, bool> cases[] = {
        {"AnalogVideoProcAmpHuePropertyC", true},
        {"AnalogVideoProcAmpHuePropertyP", true},
        {"AnalogVideoProcAmpHuePropertyQ", false},
        {"AnalogVideoProcAmpHueProperty", false},
        {"CustomEncoderVideoGopProperty\\", true},
        {"CustomEncoderVideoGopProperty`", true},
        {"#01#RefreshRateJ", true},
        {"#01#RefreshRateK", false},
        {"#02#RefreshRateA", false},
        {"DigitalTunerEncryptKeyB3", true},
        {"DigitalTunerEncryptKeyB4", false},
        {"DigitalTunerBandwidthPropertyB", true},
        {"DigitalTunerBandwidthPropertyC", false},
        {"AnalogAudioVolumeLevelProperty7", true},
        {"AnalogAudioVolumeLevelProperty8", false},
        {"CustomCompanyOemYProperty", true},
        {"CustomCompanyOemZProperty", false},
        {"AnalogVideoDecoderStandardPalOnlyProperty", true},
        {"CustomAnalogVideoAnimationClipLocationsCH1PropertyA", true},
        {"CustomAnalogVideoAnimationClipLocationsCH01PropertyA", true},
        {"analogtunercountryproperty", true},
        {"", false},
        {"NoSuchProperty", false},
    };
    for (const auto& [name, known] : cases) {
        EXPECT_EQ(FindSettingName(name), known) << name;
    }
}

}  // namespace
}  // namespace settings_test
