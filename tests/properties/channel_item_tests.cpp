// Receiver, preview, encoder and timing items: the switcher presets and lock mask, the resolution
// rounding, the per-channel value flags through a restart, the customized timing table.
#include "driver/hardware/Supervision.h"
#include "driver/properties/CustomizedTiming.h"
#include "tests/properties/property_fixture.h"

namespace properties_test {
namespace {

// Tests of the channel, preview, encoder and timing property items, each run against a device
// brought up by Start(vid, pid) before any item is set or read. SetWord, Set and Get send one item
// and return its reply, while Context() exposes the device settings so a test can check what a set
// stored or plant a value the next get will read. Several items are stored per sub-channel, so
// tests pick the active sub-channel first and then check that index. Restart runs the save pass
// and a new start, which lets a test check both the stored settings value and what the item reads
// back afterwards. Each PresetCase gives a split count, the three words expected in the switch
// table and the expected lock mask.
struct PresetCase {
    ULONG channels;
    ULONG a, b, c;
    ULONG lockMask;
};

TEST_F(PropertyTest, SplitPresetsFillTheSwitchTableAndLockMask) {
    Start(0x7E31, 0x6522);
    // The lock mask sets one bit per channel up to four: 1→1, 2→3, 3→7, 4→15, and 9 gives the same
    // table and mask as 4. With one channel the table is all zero; with four, each word holds
    // bytes 00, 01, 02, 03 from low to high.
    const PresetCase cases[] = {
        {1, 0, 0, 0, 1},
        {2, 0x01000100, 0x01000100, 0x01000100, 3},
        {3, 0x02010002, 0x01000201, 0x00020100, 7},
        {4, 0x03020100, 0x03020100, 0x03020100, 15},
        {9, 0x03020100, 0x03020100, 0x03020100, 15},
    };
    // The cases run in order on one started device, so each set starts from the state the previous
    // case left.
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.channels);
        SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT, c.channels);
        const Reply table = Get(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, 12);
        EXPECT_EQ(table.returned, 12u);
        EXPECT_EQ(table.Word(0), c.a);
        EXPECT_EQ(table.Word(1), c.b);
        EXPECT_EQ(table.Word(2), c.c);
        EXPECT_EQ(Context()->CustomAnalogVideoSwitchLockMaskProperty, c.lockMask);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT), c.channels);
    }
    // 0 is stored and keeps the sequence.
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT, 0);
    // The table still holds the four-channel pattern written by the last case (9 channels).
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, 12).Word(0), 0x03020100u);
}

TEST_F(PropertyTest, ChannelTableLockMaskKeepsTheLockedChannelsItNames) {
    Start(0x7E31, 0x6522);
    // The supervision thread polls the decoder status; held off, the planted status stays.
    StopSupervision(Context());
    KeReleaseSemaphore(&Context()->m_semSupervisionThread, 0, 1, FALSE);
    Context()->AnalogVideoDecoderStatusProperty = 0x5;  // channels 0 and 2 locked
    EXPECT_EQ(
        Set(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, Words({0x07060302, 0xFF, 0})).status,
        STATUS_SUCCESS);
    // The table names channels 2, 3 and 0 (bytes 6, 7 and 0xFF name none); of those 0 and 2 lock.
    EXPECT_EQ(Context()->CustomAnalogVideoSwitchLockMaskProperty, 0x5u);
    // The table reads back exactly as written, including the bytes that name no channel.
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, 12).Word(0), 0x07060302u);
}

// Width is the high 16 bits and height the low 16. Each appears rounded down to a multiple of 8:
// 0x2CF (719) becomes 0x2C8 (712) and 0x1E1 (481) becomes 0x1E0 (480).
TEST_F(PropertyTest, ResolutionsRoundToTheScalerGrid) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION, 0x02CF01E1);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION), 0x02C801E0u);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION, 0x000701E0);  // width rounds to 0: off
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CUSTOMIZED_RESOLUTION), 0u);
    // Height 0x439 (1081) rounds to 0x438 (1080). The next set's height of 1 rounds to 0, so the
    // maximal resolution stays 1920 x 1080.
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAXIMAL_RESOLUTION, 0x07800439);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAXIMAL_RESOLUTION), 0x07800438u);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAXIMAL_RESOLUTION, 0x02D00001);  // height rounds to 0: kept
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MAXIMAL_RESOLUTION), 0x07800438u);
}

// Exactly one of field16 and field32 is set in each case: field16 names an array of
// SETTING_CHANNELS entries, field32 one of SETTING_STREAMS entries.
struct ChosenCase {
    ULONG item;
    ULONG (CDeviceSettings::*field16)[SETTING_CHANNELS];
    ULONG (CDeviceSettings::*field32)[SETTING_STREAMS];
    const char* registryName;
    ULONG savedValue;  // the save pass clears bit 27 except for the encoder bit rate
};

// A set marks the entry chosen (bit 27) while the device runs; the get hides the mark; the save
// pass writes the plain value and the start after it reads it back.
TEST_F(PropertyTest, ChosenEntriesReadBackAndSurviveARestart) {
    const ChosenCase cases[] = {
        {KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEINTERLACE_TYPE,
         &CDeviceSettings::CustomAnalogVideoDeinterlaceTypeProperty, nullptr,
         "CustomAnalogVideoDeinterlaceTypePropertyC", 5},
        {KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DENOISE_TYPE,
         &CDeviceSettings::CustomAnalogVideoDenoiseTypeProperty, nullptr,
         "CustomAnalogVideoDenoiseTypePropertyC", 5},
        {KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEBOUNDARY_TYPE,
         &CDeviceSettings::CustomAnalogVideoDeboundaryTypeProperty, nullptr,
         "CustomAnalogVideoDeboundaryTypePropertyC", 5},
        {KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_RESOLUTION, nullptr,
         &CDeviceSettings::CustomPreviewVideoResolutionProperty, "CustomPreviewVideoResolutionPropertyC", 5},
        {KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP, nullptr, &CDeviceSettings::CustomEncoderVideoGopProperty,
         "CustomEncoderVideoGopPropertyC", 5},
        {KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_BIT_RATE, nullptr,
         &CDeviceSettings::CustomEncoderVideoBitRateProperty, "CustomEncoderVideoBitRatePropertyC",
         0x08000005},
    };
    Start(0x7E31, 0x6522);
    // Sub-channel 2 is active, so each set lands in index 2 of its array.
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 2);
    for (const ChosenCase& c : cases) {
        SCOPED_TRACE(c.item);
        SetWord(c.item, 5);
        EXPECT_EQ(GetWord(c.item), 5u);
        // Reads whichever member pointer the case supplies. 0x08000005 is the value 5 with bit 27
        // (0x08000000) set as the chosen mark.
        const ULONG entry = c.field16 != nullptr ? (Context()->*c.field16)[2] : (Context()->*c.field32)[2];
        EXPECT_EQ(entry, 0x08000005u);
    }
    // Restart runs the save pass and then a new start, which reads the stored values back.
    Restart();
    for (const ChosenCase& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(m_device->Stored(c.registryName), c.savedValue);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER), 2u);
        EXPECT_EQ(GetWord(c.item), 5u);
    }
}

TEST_F(PropertyTest, EncoderCropMarksOnlyTheHeightAndReadsBackPlain) {
    Start(0x7E31, 0x6522);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_CROP, Words({8, 8, 640, 480})).status, STATUS_SUCCESS);
    const Reply crop = Get(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_CROP, 16);
    EXPECT_EQ(crop.bytes, Words({8, 8, 640, 480}));
    EXPECT_EQ(Context()->CustomEncoderVideoCropWProperty[0], 640u);
    // Only the height carries bit 27: 0x08000000 | 480 = 0x080001E0, while the width stays a plain
    // 640.
    EXPECT_EQ(Context()->CustomEncoderVideoCropHProperty[0], 0x080001E0u);
}

TEST_F(PropertyTest, EncoderQualityAndKeyFrameKeepTheCompressionTablesInStep) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 31);
    SetWord(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_QUALITY, 7000);
    SetWord(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_KEY_FRAME, 1);
    // Sub-channel 31 is active, so both tables are checked at index 31. The quality is stored with
    // the bit 27 mark, and the key-frame set is mirrored into the override table.
    EXPECT_EQ(Context()->AnalogVideoCompressionQualityProperty[31], 0x08000000u | 7000);
    EXPECT_EQ(Context()->CustomEncoderVideoKeyFrameProperty[31], 1u);
    EXPECT_EQ(Context()->AnalogVideoCompressionOverrideKeyframeProperty[31], 1u);
}

TEST_F(PropertyTest, AutoScanTimeoutZeroMeansThreeSeconds) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_TIMEOUT, 0);
    // A zero timeout reads back as 3000, while a nonzero one such as 1500 is kept as given.
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_TIMEOUT), 3000u);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_TIMEOUT, 1500);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN_TIMEOUT), 1500u);
}

// Copies the record's raw bytes into the buffer that Set sends.
std::vector<UCHAR> Timing(const CUSTOM_TIMING_RECORD& record) {
    std::vector<UCHAR> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// Copies at most sizeof(record) bytes; fields beyond a shorter reply stay zero.
CUSTOM_TIMING_RECORD TimingOf(const Reply& reply) {
    CUSTOM_TIMING_RECORD record{};
    std::memcpy(&record, reply.bytes.data(), std::min(reply.bytes.size(), sizeof(record)));
    return record;
}

TEST_F(PropertyTest, TimingTableSelectsThenReadsTheEntryWithItsIndices) {
    Start(0x7E31, 0x6522);
    const CUSTOM_TIMING_RECORD entry = {1, 13, 1920, 1080, 88, 4, 44, 5, 2200, 1125, 1, 1, 60};
    const Reply stored = Set(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, Timing(entry));
    ASSERT_EQ(stored.status, STATUS_SUCCESS);
    EXPECT_EQ(stored.returned, 26u);
    // Entry 13 folds to 3. Selecting (1, 3) with bit 15 set changes nothing else.
    CUSTOM_TIMING_RECORD select{};
    // Bit 15 in both Table and Entry turns the set into a select of table 1, entry 3.
    select.Table = static_cast<SHORT>(0x8001);
    select.Entry = static_cast<SHORT>(0x8003);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, Timing(select)).status, STATUS_SUCCESS);
    const Reply read = Get(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, 26);
    EXPECT_EQ(read.returned, 26u);
    const CUSTOM_TIMING_RECORD got = TimingOf(read);
    EXPECT_EQ(got.Table, 1);
    EXPECT_EQ(got.Entry, 3);
    EXPECT_EQ(got.ActiveH, 1920);
    EXPECT_EQ(got.TotalV, 1125);
    EXPECT_EQ(got.RefreshRate, 60);
    // The stored slot at [1][3] holds the first record's front porch of 88.
    EXPECT_EQ(Context()->TimingSlots[1][3].FrontPorchX, 88);
}

TEST_F(PropertyTest, VgaTimingEntryRewritesTheCustomModeRow) {
    Start(0x7E31, 0x6522);
    // A table 1 entry with -1 in its twelfth value and a refresh rate of 60 rewrites the custom
    // analog mode row.
    const CUSTOM_TIMING_RECORD entry = {1, 0, 1920, 1080, 88, 4, 44, 5, 2200, 1125, 1, -1, 60};
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, Timing(entry)).status, STATUS_SUCCESS);
    const ANALOG_MODE_ROW row = CustomAnalogModeRow();
    // OffsetH = TotalH − ActiveH − front porch = 2200 − 1920 − 88 = 192; OffsetV = 1125 − 1080 − 4
    // = 41.
    EXPECT_EQ(row.OffsetH, 192);
    EXPECT_EQ(row.OffsetV, 41);
    EXPECT_EQ(row.TotalH, 2200);
    EXPECT_EQ(row.Polarity, 2);
    EXPECT_EQ(row.SyncWidthH, 44);
    // An HDMI/DVI entry, or one without a refresh rate, leaves the row alone.
    const CUSTOM_TIMING_RECORD other = {0, 1, 1280, 720, 110, 5, 40, 5, 1650, 750, 1, 1, 60};
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, Timing(other)).status, STATUS_SUCCESS);
    // TotalH still holds 2200 from the first entry.
    EXPECT_EQ(CustomAnalogModeRow().TotalH, 2200);
}

TEST_F(PropertyTest, MultiChannelModeAddressesTheSubChannelsAudioEntries) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PIN_TOPOLOGY, 6);
    // Outside multi-channel mode the audio input set changes nothing.
    const ULONG before = GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT, before + 1);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT), before);

    // Multi-channel support is planted directly in the settings rather than set through an item.
    Context()->CustomAnalogVideoMultiChannelSupportProperty = 1;
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 3);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT, 4);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PIN_TOPOLOGY, 2);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT), 4u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PIN_TOPOLOGY), 2u);
    // The audio input is stored at index 3 because sub-channel 3 was active when it was set.
    EXPECT_EQ(Context()->AnalogCrossbarAudioInputPropertys[3], 4u);
    EXPECT_EQ(Context()->CustomAnalogAudioPinTopologyProperty, 2u);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 0);
    // After switching to sub-channel 0, the topology get returns 0 instead of the 2 set while
    // sub-channel 3 was active.
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_AUDIO_PIN_TOPOLOGY), 0u);
}

}  // namespace
}  // namespace properties_test
