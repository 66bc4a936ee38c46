// Loading the settings of a device: defaults, the naming schemes, the read rules and bad values.
#include <functional>

#include "driver/core/SettingsStore.h"
#include "platform/kernel/Pool.h"
#include "tests/driver/settings_fixture.h"

namespace settings_test {
namespace {

// One row of the defaults table: a label for failure output, an accessor that reads one field of
// the loaded device (narrower fields are widened to ULONG), and the value the load must leave
// there when the store has no value for it.
struct DefaultCase {
    const char* what;
    std::function<ULONG(const CDevice&)> field;
    ULONG expected;
};

// SetUp gives each test a fresh store directory, so this device's key is empty and every field
// checked below is the value the load supplies by itself.
TEST_F(SettingsTest, EmptyKeyGivesEveryDefault) {
    TestDevice device(kInstanceId);
    LoadSettings(device.get());

    // Rows pick scattered indices of each array (channels, streams, audio lines, both tuners,
    // timing slots), so a default that reached only index 0 would fail. The processor word expects
    // 0x7F0003, the same start value TestDevice sets, which shows that the load leaves the word
    // alone when the store lacks the name.
    const DefaultCase cases[] = {
        {"tuner A demodulation", [](const CDevice& d) { return d.DigitalTuner[0].DemodulationType; }, 23},
        {"tuner B frequency", [](const CDevice& d) { return d.DigitalTuner[1].CurrentFrequency; }, 545000},
        {"tuner B multiplier", [](const CDevice& d) { return d.DigitalTuner[1].FrequencyMultiplier; }, 1000},
        {"tuner A bandwidth", [](const CDevice& d) { return d.DigitalTuner[0].Bandwidth; }, 6},
        {"tuner A signal", [](const CDevice& d) { return d.DigitalTuner[0].SignalPresent; }, 0},
        {"camera zoom", [](const CDevice& d) { return d.AnalogCameraControlZoomProperty; }, 128},
        {"decoder standard AVS", [](const CDevice& d) { return d.AnalogVideoDecoderStandardProperty_AVS; },
         1},
        {"mark enable", [](const CDevice& d) { return d.AnalogCopyProtMarkEnableProperty; }, 1},
        {"auto-scan time-out",
         [](const CDevice& d) { return d.AnalogCrossbarVideoInputAutoScanTimeOutProperty; }, 3000},
        {"crossbar audio input", [](const CDevice& d) { return d.AnalogCrossbarAudioInputProperty; }, 3},
        {"TV audio mode", [](const CDevice& d) { return d.AnalogTVAudioModeProperty; }, 66},
        {"volume line 7", [](const CDevice& d) { return d.AnalogAudioVolumeLevelProperty[7]; }, 100},
        {"mute line 0", [](const CDevice& d) { return d.AnalogAudioMuteProperty[0]; }, 0},
        {"tuner country", [](const CDevice& d) { return d.AnalogTunerCountryProperty; }, 886},
        {"tuner frequency", [](const CDevice& d) { return d.AnalogTunerCurrentFrequencyProperty; }, 55250000},
        {"processor word", [](const CDevice& d) { return d.CustomProcessorTechnologyProperty; }, 0x7F0003},
        {"software UI", [](const CDevice& d) { return d.CustomSoftwareUIProperty; }, 2},
        {"VGA active", [](const CDevice& d) { return d.CustomAnalogVideoVgaHActiveProperty; }, 640},
        {"time-code line", [](const CDevice& d) { return d.CustomAnalogVideoVbiTimeCodeLineProperty; }, 9},
        {"sample rate", [](const CDevice& d) { return d.CustomAnalogAudioSampleFrequencyProperty; }, 48000},
        {"watchdog", [](const CDevice& d) { return d.CustomSoftwareWatchdogDurationProperty; }, 180},
        {"clone stream type", [](const CDevice& d) { return d.CustomCloneFiltersStreamTypeProperty; },
         0xFFFFFFFF},
        {"OEM Y", [](const CDevice& d) { return d.CustomCompanyOemYProperty; }, 0},
        {"timing", [](const CDevice& d) { return static_cast<ULONG>(d.TimingSlots[1][9].RefreshRate); }, 0},
        {"brightness ch 15", [](const CDevice& d) { return d.AnalogVideoProcAmpBrightnessProperty[15]; },
         109},
        {"contrast ch 0", [](const CDevice& d) { return d.AnalogVideoProcAmpContrastProperty[0]; }, 121},
        {"hue ch 3", [](const CDevice& d) { return d.AnalogVideoProcAmpHueProperty[3]; }, 128},
        {"saturation ch 9", [](const CDevice& d) { return d.AnalogVideoProcAmpSaturationProperty[9]; }, 128},
        {"sharpness ch 1", [](const CDevice& d) { return d.AnalogVideoProcAmpSharpnessProperty[1]; }, 128},
        {"gamma ch 4", [](const CDevice& d) { return d.AnalogVideoProcAmpGammaProperty[4]; }, 128},
        {"contrast B ch 2", [](const CDevice& d) { return d.AnalogVideoProcAmpContrastProperty_B[2]; }, 128},
        {"deinterlace ch 5", [](const CDevice& d) { return d.CustomAnalogVideoDeinterlaceTypeProperty[5]; },
         1},
        {"crop W ch 5", [](const CDevice& d) { return d.CustomAnalogVideoCropWProperty[5]; }, 0},
        {"keyframe rate s 31",
         [](const CDevice& d) { return d.AnalogVideoCompressionKeyframeRateProperty[31]; }, 30},
        {"P frames s 0",
         [](const CDevice& d) { return d.AnalogVideoCompressionPfrmesPerKeyframeProperty[0]; }, 3},
        {"quality s 7", [](const CDevice& d) { return d.AnalogVideoCompressionQualityProperty[7]; }, 5000},
        {"bit rate s 27", [](const CDevice& d) { return d.CustomEncoderVideoBitRateProperty[27]; }, 4000000},
        {"encoder quality", [](const CDevice& d) { return d.CustomEncoderVideoQualityProperty[1]; }, 6000},
        {"GOP s 26", [](const CDevice& d) { return d.CustomEncoderVideoGopProperty[26]; }, 30},
        {"QP step", [](const CDevice& d) { return d.CustomEncoderVideoQPStepProperty[4]; }, 1},
        {"level", [](const CDevice& d) { return d.CustomEncoderVideoLevelProperty[30]; }, 41},
        {"audio frequency", [](const CDevice& d) { return d.CustomEncoderAudioFrequencyProperty[2]; }, 8000},
        {"audio bit rate", [](const CDevice& d) { return d.CustomEncoderAudioBitRateProperty[3]; }, 32000},
    };
    // EXPECT rather than ASSERT, so one wrong default does not hide the others; each failure names
    // its row.
    for (const DefaultCase& c : cases) {
        EXPECT_EQ(c.field(*device.get()), c.expected) << c.what;
    }
    // Encryption keys are checked by property rather than by value: each key of tuner A is
    // nonzero, and tuner B's keys match tuner A's slot for slot.
    for (ULONG key = 0; key < SETTING_TUNER_KEYS; ++key) {
        EXPECT_NE(device->DigitalTuner[0].EncryptKey[key], 0u) << key;
        EXPECT_EQ(device->DigitalTuner[0].EncryptKey[key], device->DigitalTuner[1].EncryptKey[key]) << key;
    }
}

TEST_F(SettingsTest, ModelProcAmpDefaultsApplyToEveryChannel) {
    TestDevice device(kInstanceId);
    // g_ProcAmpDefaults is a global; going by the expectations, its five fields are brightness,
    // contrast, hue, saturation and sharpness in that order. TearDown restores the built-in set,
    // so this override cannot leak into later tests.
    g_ProcAmpDefaults = PROCAMP_DEFAULTS{90, 100, 110, 120, 130};
    // Suffix letters count from 'A' as index 0, so 'E' is channel 4. Only that channel takes the
    // stored 7, which shows that a stored value beats the model default.
    Put(device, "AnalogVideoProcAmpBrightnessPropertyE", 7);
    LoadSettings(device.get());
    for (ULONG channel = 0; channel < SETTING_CHANNELS; ++channel) {
        EXPECT_EQ(device->AnalogVideoProcAmpBrightnessProperty[channel], channel == 4 ? 7u : 90u) << channel;
        EXPECT_EQ(device->AnalogVideoProcAmpContrastProperty[channel], 100u) << channel;
        EXPECT_EQ(device->AnalogVideoProcAmpHueProperty[channel], 110u) << channel;
        EXPECT_EQ(device->AnalogVideoProcAmpSaturationProperty[channel], 120u) << channel;
        EXPECT_EQ(device->AnalogVideoProcAmpSharpnessProperty[channel], 130u) << channel;
    }
}

// One row of the naming table: a store name, the value written under it, an accessor for the field
// the name should reach, and the value that field must hold after the load.
struct NamedValueCase {
    const char* name;
    ULONG stored;
    std::function<ULONG(const CDevice&)> field;
    ULONG expected;
};

// Each scheme's names reach the right field; only the suffixed names count.
TEST_F(SettingsTest, NamesReachTheirFields) {
    TestDevice device(kInstanceId);
    // Letter suffixes keep counting past 'Z': '[' is 26, '\\' is 27 and '`' is 31. Tuner names put
    // the tuner letter before the key number ("B2" is tuner 1, key 2). Audio lines use a decimal
    // digit. Timing names carry a "#NN#" slot group in front and a slot letter at the end
    // ("#00#...J" is group 0, slot 9).
    const NamedValueCase cases[] = {
        {"DigitalTunerBandwidthPropertyB", 8, [](const CDevice& d) { return d.DigitalTuner[1].Bandwidth; },
         8},
        {"DigitalTunerEncryptKeyB2", 0x1234, [](const CDevice& d) { return d.DigitalTuner[1].EncryptKey[2]; },
         0x1234},
        {"DigitalTunerSignalSnrPropertyA", 17, [](const CDevice& d) { return d.DigitalTuner[0].SignalSnr; },
         17},
        {"AnalogAudioMuteProperty6", 1, [](const CDevice& d) { return d.AnalogAudioMuteProperty[6]; }, 1},
        {"AnalogTunerCountryProperty", 1, [](const CDevice& d) { return d.AnalogTunerCountryProperty; }, 1},
        {"CustomCompanyOemPProperty", 1, [](const CDevice& d) { return d.CustomCompanyOemPProperty; }, 1},
        {"#00#TotalPixelsXJ", 2200, [](const CDevice& d) { return ULONG(d.TimingSlots[0][9].TotalPixelsX); },
         2200},
        {"AnalogVideoProcAmpHuePropertyC", 99,
         [](const CDevice& d) { return d.AnalogVideoProcAmpHueProperty[2]; }, 99},
        {"CustomAnalogVideoCloneOutputPropertyP", 3,
         [](const CDevice& d) { return d.CustomAnalogVideoCloneOutputProperty[15]; }, 3},
        {"CustomEncoderVideoGopProperty[", 26,
         [](const CDevice& d) { return d.CustomEncoderVideoGopProperty[26]; }, 26},
        {"CustomEncoderVideoGopProperty\\", 27,
         [](const CDevice& d) { return d.CustomEncoderVideoGopProperty[27]; }, 27},
        {"CustomEncoderVideoGopProperty`", 31,
         [](const CDevice& d) { return d.CustomEncoderVideoGopProperty[31]; }, 31},
        // A plain name is a mirror for older readers, never read back.
        {"AnalogVideoProcAmpHueProperty", 5,
         [](const CDevice& d) { return d.AnalogVideoProcAmpHueProperty[0]; }, 128},
        {"DigitalTunerBandwidthProperty", 9, [](const CDevice& d) { return d.DigitalTuner[0].Bandwidth; }, 6},
        {"#01#RefreshRate", 60, [](const CDevice& d) { return ULONG(d.TimingSlots[1][0].RefreshRate); }, 0},
    };
    // Every name is written before a single load, so that one load must route each name to its own
    // field without one name disturbing another.
    for (const NamedValueCase& c : cases) {
        Put(device, c.name, c.stored);
    }
    LoadSettings(device.get());
    for (const NamedValueCase& c : cases) {
        EXPECT_EQ(c.field(*device.get()), c.expected) << c.name;
    }
}

TEST_F(SettingsTest, TimingValuesKeepTheirLow16Bits) {
    TestDevice device(kInstanceId);
    // 70000 is 0x11170. Keeping only the low 16 bits gives 0x1170, which is 4464.
    Put(device, "#01#RefreshRateB", 70000);
    // 0xFFFFFFFF cut to 16 bits reads back as -1, so the polarity field holds a signed value.
    Put(device, "#00#PolarityXC", 0xFFFFFFFF);
    LoadSettings(device.get());
    EXPECT_EQ(device->TimingSlots[1][1].RefreshRate, 4464);
    EXPECT_EQ(device->TimingSlots[0][2].PolarityX, -1);
}

TEST_F(SettingsTest, ProcessorTechnologyMergesIntoTheWord) {
    TestDevice present(kInstanceId);
    // The stored 5 replaces only the low 16 bits of the start word 0x7F0003, giving 0x7F0005.
    Put(present, "CustomProcessorTechnologyProperty", 5);
    LoadSettings(present.get());
    EXPECT_EQ(present->CustomProcessorTechnologyProperty, 0x7F0005u);

    // A different instance id has its own store, which is empty here, so the word keeps its start
    // value.
    TestDevice absent("USB\\VID_7E31&PID_6522\\0002");
    LoadSettings(absent.get());
    EXPECT_EQ(absent->CustomProcessorTechnologyProperty, 0x7F0003u);
}

// One clip case: the names and values written before the load, and the value that clip slot 2 must
// then hold.
struct ClipCase {
    const char* what;
    std::vector<std::pair<const char*, ULONG>> stored;
    ULONG expected;
};

TEST_F(SettingsTest, AnimationClipLocationsReadTheSavedNamesFirst) {
    // "both" shows that the one-digit CH1 name wins over the two-digit CH01 name. CH01 is read
    // only when CH1 is absent. "neither" gives 0.
    const ClipCase cases[] = {
        {"one-digit name", {{"CustomAnalogVideoAnimationClipLocationsCH1XPropertyC", 33}}, 33},
        {"two-digit name only", {{"CustomAnalogVideoAnimationClipLocationsCH01XPropertyC", 44}}, 44},
        {"both",
         {{"CustomAnalogVideoAnimationClipLocationsCH1XPropertyC", 33},
          {"CustomAnalogVideoAnimationClipLocationsCH01XPropertyC", 44}},
         33},
        {"neither", {}, 0},
    };
    int instance = 0;
    for (const ClipCase& c : cases) {
        // Each case gets its own instance id and so its own store, so names written in an earlier
        // case cannot reach a later load.
        TestDevice device("USB\\VID_7E31&PID_6522\\CLIP" + std::to_string(instance++));
        for (const auto& [name, value] : c.stored) {
            Put(device, name, value);
        }
        LoadSettings(device.get());
        EXPECT_EQ(device->CustomAnalogVideoAnimationClipLocationsCH1XProperty[2], c.expected) << c.what;
    }
}

TEST_F(SettingsTest, StartReadsTheTestPlatformFlagAndWritesItBack) {
    TestDevice device(kInstanceId);
    // With an empty store the flag comes back 0 and is written back. Restart drops the in-memory
    // store, so Stored then reading 0 proves the write reached the file.
    EXPECT_EQ(LoadTestManagerPlatformFlag(device.get()), 0u);
    Restart();
    EXPECT_EQ(Stored(device, "CustomDriverTestManagerPlatformProperty"), 0u);

    // Once a value is present, it is both returned and copied into the device field.
    Put(device, "CustomDriverTestManagerPlatformProperty", 1);
    EXPECT_EQ(LoadTestManagerPlatformFlag(device.get()), 1u);
    EXPECT_EQ(device->CustomDriverTestManagerPlatformProperty, 1u);
}

TEST_F(SettingsTest, StandardOnlyFlagsDefaultToZero) {
    TestDevice device(kInstanceId);
    LoadStandardOnlyFlags(device.get());
    EXPECT_EQ(device->AnalogVideoDecoderStandardNtscOnlyProperty, 0u);
    EXPECT_EQ(device->AnalogVideoDecoderStandardPalOnlyProperty, 0u);
    // The second call reads the store again, so a value written between calls is picked up.
    Put(device, "AnalogVideoDecoderStandardPalOnlyProperty", 1);
    LoadStandardOnlyFlags(device.get());
    EXPECT_EQ(device->AnalogVideoDecoderStandardPalOnlyProperty, 1u);
}

// Without a physical device object nothing reaches the store and reads leave the destination as
// it was, so the load's values are 0 rather than their defaults.
TEST_F(SettingsTest, WithoutDeviceObjectNothingIsReadOrWritten) {
    TestDevice device(kInstanceId);
    // The value is written while the device object is still set, so it really is in the store
    // before the pointer is cleared.
    Put(device, "AnalogTunerCountryProperty", 5);
    device->m_pPhysicalDeviceObject = nullptr;

    // Sentinel: if the read wrote anything, this value would change.
    ULONG destination = 0xDEADBEEF;
    EXPECT_EQ(ReadSetting(device.get(), "AnalogTunerCountryProperty", &destination, 4), STATUS_SUCCESS);
    EXPECT_EQ(destination, 0xDEADBEEFu);

    LoadSettings(device.get());
    // These come out 0 even though the empty-store defaults are 886 and 0xFFFFFFFF; see
    // EmptyKeyGivesEveryDefault.
    EXPECT_EQ(device->AnalogTunerCountryProperty, 0u);
    EXPECT_EQ(device->CustomCloneFiltersStreamTypeProperty, 0u);

    const ULONG value = 7;
    // Equal counts after the write, the save and the flag load show that none of them reached the
    // file, even though each reported success or 0.
    const std::uint64_t writesBefore = kv::registry::faults::CompletedFileWrites();
    EXPECT_EQ(WriteSetting(device.get(), "AnalogTunerModeProperty", &value, 4, REG_DWORD), STATUS_SUCCESS);
    SaveSettings(device.get());
    EXPECT_EQ(LoadTestManagerPlatformFlag(device.get()), 0u);
    EXPECT_EQ(kv::registry::faults::CompletedFileWrites(), writesBefore);

    // With the device object restored the store can be inspected: the write left nothing, and the
    // earlier value 5 is untouched.
    device->m_pPhysicalDeviceObject = &device.pdo;
    EXPECT_EQ(Stored(device, "AnalogTunerModeProperty"), std::nullopt);
    EXPECT_EQ(Stored(device, "AnalogTunerCountryProperty"), 5u);
}

// One bad value: the raw registry type and bytes written under the name, and the status
// ReadSetting must return for it.
struct BadValueCase {
    const char* name;
    ULONG type;
    std::vector<UCHAR> data;
    NTSTATUS readStatus;
};

// A value the driver cannot use as a REG_DWORD takes its default; nothing past the returned data
// is read, and the user hears about it once.
TEST_F(SettingsTest, ValueOfAnotherTypeOrTooShortTakesItsDefaultAndIsToldOnce) {
    // The REG_SZ bytes are UTF-16 text. The 2-byte REG_DWORD has the right type but is too short,
    // so it gets STATUS_DATA_ERROR rather than a type mismatch. The 8-byte REG_QWORD is longer
    // than a DWORD yet still the wrong type.
    const BadValueCase cases[] = {
        {"AnalogTunerCountryProperty", REG_SZ, {'8', 0, '8', 0, '6', 0, 0, 0}, STATUS_OBJECT_TYPE_MISMATCH},
        {"AnalogTVAudioModeProperty", REG_BINARY, {1, 2}, STATUS_OBJECT_TYPE_MISMATCH},
        {"CustomSoftwareWatchdogDurationProperty", REG_DWORD, {1, 2}, STATUS_DATA_ERROR},
        {"CustomAnalogVideoVgaHActiveProperty",
         REG_QWORD,
         {1, 2, 3, 4, 5, 6, 7, 8},
         STATUS_OBJECT_TYPE_MISMATCH},
    };
    // One device for all cases, so the bad values pile up in one store and the checks after the
    // loop see all four defaults together.
    TestDevice device(kInstanceId);
    for (const BadValueCase& c : cases) {
        ASSERT_EQ(SetRaw(device, c.name, c.type, c.data.data(), static_cast<ULONG>(c.data.size())),
                  STATUS_SUCCESS)
            << c.name;
        ULONG destination = 0xDEADBEEF;
        // The capture spans the direct read and both loads, so "told once" covers three reads of
        // the same bad value.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadSetting(device.get(), c.name, &destination, 4), c.readStatus) << c.name;
        EXPECT_EQ(destination, 0xDEADBEEFu) << c.name;
        LoadSettings(device.get());
        LoadSettings(device.get());
        const std::string told = testing::internal::GetCapturedStderr();
        // Searching for the name inside quotes matches it only as a whole quoted name.
        const std::string quoted = std::string("\"") + c.name + "\"";
        const size_t first = told.find(quoted);
        EXPECT_NE(first, std::string::npos) << c.name << ": " << told;
        // The second search starts just past the first hit; any further match means the name was
        // reported twice.
        EXPECT_EQ(told.find(quoted, first + 1), std::string::npos) << c.name << " told twice: " << told;
    }
    // These are the same defaults the empty-store test expects, so a bad value counts as no value.
    EXPECT_EQ(device->AnalogTunerCountryProperty, 886u);
    EXPECT_EQ(device->AnalogTVAudioModeProperty, 66u);
    EXPECT_EQ(device->CustomSoftwareWatchdogDurationProperty, 180u);
    EXPECT_EQ(device->CustomAnalogVideoVgaHActiveProperty, 640u);
}

TEST_F(SettingsTest, ValueLargerThanTheReadBufferTakesItsDefault) {
    TestDevice device(kInstanceId);
    const std::vector<UCHAR> text(200, 'x');
    // 200 bytes of REG_BINARY; the load must still give the default 1 and name the value on
    // stderr.
    ASSERT_EQ(SetRaw(device, "CustomOsdTextEnableProperty", REG_BINARY, text.data(), 200), STATUS_SUCCESS);
    testing::internal::CaptureStderr();
    LoadSettings(device.get());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device->CustomOsdTextEnableProperty, 1u);
    EXPECT_NE(told.find("\"CustomOsdTextEnableProperty\""), std::string::npos) << told;
}

TEST_F(SettingsTest, ReadFailuresTakeDefaults) {
    TestDevice device(kInstanceId);
    Put(device, "AnalogTunerCountryProperty", 1);
    Put(device, "AnalogTunerModeProperty", 0);

    // Only queries for this one name fail, so country falls back to 886 while mode still reads its
    // stored 0.
    kv::registry::faults::FailQueries(u"AnalogTunerCountryProperty", STATUS_IO_DEVICE_ERROR);
    LoadSettings(device.get());
    EXPECT_EQ(device->AnalogTunerCountryProperty, 886u);
    EXPECT_EQ(device->AnalogTunerModeProperty, 0u);

    kv::registry::faults::ClearAll();
    // With every key open failing, nothing is read. Mode becomes its default 1, replacing the
    // stored 0 the last load gave it.
    kv::registry::faults::FailOpens(STATUS_ACCESS_DENIED);
    LoadSettings(device.get());
    EXPECT_EQ(device->AnalogTunerModeProperty, 1u);
}

TEST_F(SettingsTest, ReadWithoutPoolFailsAndLeavesTheDestination) {
    TestDevice device(kInstanceId);
    Put(device, "AnalogTunerCountryProperty", 1);
    ULONG destination = 0xDEADBEEF;
    // The first pool allocation fails, so the read returns that failure status and leaves the
    // destination alone.
    kv::pool::FailNthAllocation(1);
    EXPECT_EQ(ReadSetting(device.get(), "AnalogTunerCountryProperty", &destination, 4),
              static_cast<NTSTATUS>(0xC0000017));
    // After FailNthAllocation(0) the next read succeeds and yields the stored 1, so the failed
    // read cost nothing in the store.
    kv::pool::FailNthAllocation(0);
    EXPECT_EQ(destination, 0xDEADBEEFu);
    EXPECT_EQ(ReadSetting(device.get(), "AnalogTunerCountryProperty", &destination, 4), STATUS_SUCCESS);
    EXPECT_EQ(destination, 1u);
}

}  // namespace
}  // namespace settings_test
