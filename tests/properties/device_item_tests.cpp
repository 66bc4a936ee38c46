// Device information items and the model conditions of the receiver items: constants, the device
// key, the capability table, the video input's audio rule and the capture-rate limit.
#include "driver/core/BridgeRegisters.h"
#include "tests/properties/property_fixture.h"

namespace properties_test {
namespace {

TEST_F(PropertyTest, VersionDateAndReadinessAreTheDriversConstants) {
    Start(0x7E31, 0x6522);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION), 0x1100CA00u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DRIVER_DATE), 0x07E70A01u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DEVICE_READY), 1u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DEVICE_VID_PID), 0x7E316522u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_SERIAL_STRING_INDEX), 3u);
    // The latch reads 255 and rearms itself.
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_STATUS_LATCH), 255u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_STATUS_LATCH), 255u);
}

struct KeyCase {
    USHORT release;
    UCHAR manufacturer;
    UCHAR product;
    ULONG key;
};

// bcdDevice 0x6810-0x6817 replace VID:PID by a key built from the variant bytes.
TEST_F(PropertyTest, SerialNumberIsTheDeviceKey) {
    const KeyCase cases[] = {
        {0x0100, 0x01, 0x02, 0x7E316522}, {0x6812, 0x19, 0xC3, 0x6816C319}, {0x6812, 0x19, 0x05, 0x7E320519},
        {0x6817, 0x00, 0x00, 0x7E320000}, {0x6818, 0x19, 0xC3, 0x7E316522},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.release);
        Start(Variant(0x7E31, 0x6522, c.release, c.manufacturer, c.product));
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_SERIAL_NUMBER), c.key);
        TearDown();
        SetUp();
    }
}

struct CapabilityCase {
    USHORT vid;
    USHORT pid;
    ULONG video;
    ULONG audio;
};

TEST_F(PropertyTest, InputCapabilitiesFollowTheCapabilityTable) {
    const CapabilityCase cases[] = {
        {0x7E31, 0x6522, 0x60, 0x02},  // family row 6520-652F
        {0x7E31, 0x6520, 0x60, 0x02},
        {0x7E31, 0x6525, 0x20, 0x02},  // exact row ahead of the family: no
                                       // S-video
        {0x7E31, 0x652F, 0x60, 0x00},  // no audio path
        {0x7E36, 0x0411, 0x60, 0x02},
        {0x7E37, 0x0408, 0x60, 0x02},
        {0x7E33, 0x004F, 0x00, 0x00},  // no row
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
        Start(c.vid, c.pid);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_VIDEO_INPUT_CAPS), c.video);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_AUDIO_INPUT_CAPS), c.audio);
        TearDown();
        SetUp();
    }
}

TEST_F(PropertyTest, VideoInputOnADecoderBoardMovesAudioAndProgramsTheDecoder) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN, 1);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT, 1);
    EXPECT_EQ(m_device->board->DecoderRegister(DECODER_INPUT_SELECT), 0x54);  // S-video routing
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT, 2);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT), 0u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT), 2u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_VIDEO_INPUT_AUTO_SCAN), 0u);
    EXPECT_EQ(m_device->board->DecoderRegister(DECODER_INPUT_SELECT), 0x40);  // composite routing
}

struct InputCase {
    USHORT pid;
    ULONG set;
    ULONG video;
    ULONG audio;  // 9: unchanged from the start value
};

// The decoder boards route input 2 to composite with audio 2; the others give 2 audio 4 and
// turn 3 into composite with audio 3.
TEST_F(PropertyTest, AudioInputFollowsTheVideoInputByModel) {
    const InputCase cases[] = {
        {0x6522, 0, 0, 2}, {0x6522, 1, 1, 2}, {0x6522, 2, 0, 2}, {0x6522, 3, 3, 9},
        {0x652F, 0, 0, 3}, {0x652F, 2, 2, 4}, {0x652F, 3, 0, 3}, {0x652F, 5, 5, 9},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pid << " input " << c.set);
        Start(0x7E31, c.pid);
        const ULONG before = GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT);
        SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT, c.set);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_INPUT), c.video);
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_CROSSBAR_AUDIO_INPUT),
                  c.audio == 9 ? before : c.audio);
        TearDown();
        SetUp();
    }
}

struct RateCase {
    UCHAR modelByte;
    ULONG oemG;
    ULONG resolution;
    ULONG rate;
    ULONG interlaced;
    ULONG expected;
};

TEST_F(PropertyTest, CaptureRateIsLimitedByModelByteAndPixelRate) {
    const RateCase cases[] = {
        {0x01, 0, 0x07800438, 60, 0, 60},  // outside the limited groups
        {0x25, 0, 0x07800438, 60, 0, 60},  // full-rate group member
        {0x4D, 0, 0x07800438, 60, 0, 60},
        {0x41, 0, 0x07800438, 60, 0, 30},  // 1920 x 1080 x 60 exceeds the budget
        {0x41, 0, 0x07800438, 30, 0, 30},
        {0x41, 0, 0x07800438, 60, 1, 15},  // fields: 30 frames of 2 x 1080 lines, still over
        {0x41, 0, 0x02D000F0, 60, 1, 30},  // 720 x 240 fields: 30 frames of 720 x 480
        {0x41, 0, 0x05000320, 60, 0, 60},  // 1280 x 800 x 60 = 61 440 000
        {0x41, 1, 0x05000320, 60, 0, 30},  // the OEM cap halves above 30
        {0x25, 1, 0x02D001E0, 30, 0, 30},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{c.modelByte} << " " << c.resolution << std::dec << " @" << c.rate);
        Start(Variant(0x7E31, 0x6522, 0x0100, c.modelByte, 0x02));
        Context()->CustomCompanyOemGProperty = c.oemG;
        SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_RESOLUTION, c.resolution);
        SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_FRAME_RATE, c.rate);
        Context()->CustomAnalogVideoInterleavedProperty = c.interlaced;
        EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CAPTURE_FRAME_RATE), c.expected);
        TearDown();
        SetUp();
    }
}

TEST_F(PropertyTest, BothCaptureFiltersCarryTheSetUnderItsOwnIdentifier) {
    Start(0x7E31, 0x6522);
    EXPECT_EQ(Request(m_filter, KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, KSPROPERTY_TYPE_GET,
                      std::vector<UCHAR>(4), CUSTOM_PROPSETID_ALTERNATE)
                  .status,
              STATUS_NOT_FOUND);
    const KsHandle audio = Open(KSCATEGORY_AUDIO);
    ASSERT_NE(audio, kv::ks::client::kInvalidKsHandle);
    EXPECT_EQ(Request(audio, KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, KSPROPERTY_TYPE_GET, std::vector<UCHAR>(4))
                  .Word(),
              0x1100CA00u);
}

// With CustomCompanyOemEProperty the video capture filters answer under the alternate identifier
// only; the audio capture filters keep the set's own. (Per-instance filters take the OEM variants:
// a model with one filter copy per instance.)
TEST_F(PropertyTest, OemEMovesTheVideoFiltersSetToTheAlternateIdentifier) {
    Start(0x7E37, 0x0408);
    StoreSetting("CustomCompanyOemEProperty", 1);
    Restart();
    // The start made new factories after those of the first start.
    m_filter = OpenLast(KSCATEGORY_VIDEO);
    const auto version = [](KsHandle filter, const GUID& set) {
        return Request(filter, KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, KSPROPERTY_TYPE_GET,
                       std::vector<UCHAR>(4), set);
    };
    EXPECT_EQ(version(m_filter, CUSTOM_PROPSETID_ALTERNATE).Word(), 0x1100CA00u);
    EXPECT_EQ(version(m_filter, CUSTOM_PROPSETID).status, STATUS_NOT_FOUND);
    const KsHandle audio = OpenLast(KSCATEGORY_AUDIO);
    ASSERT_NE(audio, kv::ks::client::kInvalidKsHandle);
    EXPECT_EQ(version(audio, CUSTOM_PROPSETID).Word(), 0x1100CA00u);
    EXPECT_EQ(version(audio, CUSTOM_PROPSETID_ALTERNATE).status, STATUS_NOT_FOUND);
}

}  // namespace
}  // namespace properties_test
