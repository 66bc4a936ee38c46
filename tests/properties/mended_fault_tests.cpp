// Requests the items must survive: a sub-channel outside the per-channel tables, pass-through
// lengths beyond the data field, responses larger than the caller's buffer.
#include "tests/properties/property_fixture.h"

namespace properties_test {
namespace {

// A sub-channel beyond a table addresses no entry: a get answers 0, a set changes nothing.
TEST_F(PropertyTest, SubChannelOutsideATableAddressesNoEntry) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEINTERLACE_TYPE, 3);
    SetWord(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP, 60);
    // Only the tables the requests could reach: the supervision thread keeps writing status words.
    struct Tables {
        decltype(CDeviceSettings::CustomAnalogVideoDeinterlaceTypeProperty) deinterlace;
        decltype(CDeviceSettings::CustomEncoderVideoGopProperty) gop;
        decltype(CDeviceSettings::CustomAnalogVideoCropXProperty) cropX;
    };
    const auto tables = [this] {
        Tables t;
        std::memcpy(t.deinterlace, Context()->CustomAnalogVideoDeinterlaceTypeProperty,
                    sizeof(t.deinterlace));
        std::memcpy(t.gop, Context()->CustomEncoderVideoGopProperty, sizeof(t.gop));
        std::memcpy(t.cropX, Context()->CustomAnalogVideoCropXProperty, sizeof(t.cropX));
        return t;
    };
    const Tables before = tables();

    struct Case {
        ULONG subChannel;
        ULONG item;
    };
    const Case cases[] = {
        {16, KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEINTERLACE_TYPE},
        {16, KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_MULTI_SYNC_CHANNELS},
        {0xFFFFFFFF, KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SCALE_TYPE},
        {32, KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP},
        {0x80000000, KSPROPERTY_CUSTOM_SET_PREVIEW_VIDEO_RESOLUTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " at " << c.subChannel);
        SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, c.subChannel);
        EXPECT_EQ(Set(c.item, 0x77).status, STATUS_SUCCESS);
        EXPECT_EQ(GetWord(c.item), 0u);
    }
    // The crop records of both tables and the clip locations too.
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 40);
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CROP, Words({1, 2, 3, 4})).status, STATUS_SUCCESS);
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_CROP, Words({1, 2, 3, 4})).status, STATUS_SUCCESS);
    EXPECT_EQ(
        Set(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_ANIMATION_CLIP_LOCATIONS, Words({1, 2, 3, 4, 5, 6})).status,
        STATUS_SUCCESS);
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_CROP, 16).bytes, Words({0, 0, 0, 0}));

    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 0);
    const Tables after = tables();
    EXPECT_EQ(std::memcmp(after.deinterlace, before.deinterlace, sizeof(before.deinterlace)), 0);
    EXPECT_EQ(std::memcmp(after.gop, before.gop, sizeof(before.gop)), 0);
    EXPECT_EQ(std::memcmp(after.cropX, before.cropX, sizeof(before.cropX)), 0);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_DEINTERLACE_TYPE), 3u);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_GOP), 60u);
}

std::vector<UCHAR> Transfer(UCHAR flags, USHORT length) {
    CUSTOM_VENDOR_REQUEST record{};
    record.Flags = flags;
    record.Request = 0x66;
    record.Length = length;
    std::vector<UCHAR> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

size_t Requests66(const std::vector<kv::emu::ControlRecord>& trace) {
    return static_cast<size_t>(
        std::count_if(trace.begin(), trace.end(), [](const auto& r) { return r.setup.request == 0x66; }));
}

// The data field holds 64 bytes: a longer Length is refused and nothing is sent or kept.
TEST_F(PropertyTest, PassThroughLengthBeyondTheDataFieldIsRefused) {
    Start(0x7E31, 0x6522);
    m_device->usb->Trace().Clear();
    for (USHORT length : {USHORT{65}, USHORT{256}, USHORT{0xFFFF}}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, Transfer(CUSTOM_VENDOR_FLAG_IN, length)).status,
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(Requests66(m_device->usb->Trace().Records()), 0u);
    EXPECT_EQ(Context()->m_PropertyState.m_nVendorResponseLength, 0u);
    // 64 bytes fit.
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, Transfer(0, 64)).status, STATUS_SUCCESS);
    EXPECT_EQ(Requests66(m_device->usb->Trace().Records()), 1u);
}

// A 64-byte response read with an 8-byte buffer: four bytes arrive, the size says 64 and the
// returned length stays within the buffer.
TEST_F(PropertyTest, ResponseCopyStopsAtTheCallersBuffer) {
    Start(0x7E31, 0x6522);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, Transfer(CUSTOM_VENDOR_FLAG_IN, 64)).status,
              STATUS_SUCCESS);
    const Reply small = Get(KSPROPERTY_CUSTOM_SET_KM618_DATA, 8);
    EXPECT_EQ(small.status, STATUS_SUCCESS);
    EXPECT_EQ(small.Word(0), 64u);
    EXPECT_EQ(small.returned, 8u);
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_KM618_DATA, 100).returned, 71u);

    // Without a pending response, a size field larger than the buffer zeroes only the buffer.
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, Transfer(0, 0)).status, STATUS_SUCCESS);
    const Reply zeroed =
        Request(m_filter, KSPROPERTY_CUSTOM_SET_KM618_DATA, KSPROPERTY_TYPE_GET, Words({0xFFFFFFFF, 1, 2}));
    EXPECT_EQ(zeroed.status, STATUS_SUCCESS);
    EXPECT_EQ(zeroed.returned, 12u);
    EXPECT_EQ(zeroed.bytes, Words({0xFFFFFFFF, 0, 0}));
}

// The terminator of the 65-byte MCU string survives four full pieces.
TEST_F(PropertyTest, StringPiecesStayTerminatedWithinTheirField) {
    Start(0x7E31, 0x6522);
    const std::vector<UCHAR> piece(16, 0xFF);
    for (ULONG item = KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_0;
         item <= KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_3; ++item) {
        ASSERT_EQ(Set(item, piece).status, STATUS_SUCCESS);
    }
    EXPECT_EQ(Context()->m_PropertyState.m_szMcuString[64], '\0');
    EXPECT_EQ(std::strlen(Context()->m_PropertyState.m_szMcuString), 64u);
}

}  // namespace
}  // namespace properties_test
