// The standard video sets of the video capture filter through the whole request path: ProcAmp with
// its declared ranges and decoder writes, decoder standards by model, and the frame-rate lists.
#include <vector>

#include "driver/hardware/PowerControl.h"
#include "tests/hardware/hardware_fixture.h"
#include "tests/properties/standard_video_fixture.h"

namespace properties_test {
namespace {

// Drives the ProcAmp, decoder and video-control items of the video capture filter through the
// client handle. It checks the replies, the stored CDevice fields and, through the USB trace, the
// register writes to the decoder chip at slave address kDecoderSlave. Send, ProcAmp and Decoder
// send the item's structure as both request and reply buffer. A few tests build the request by
// hand to choose the buffer lengths. Settings are placed with StoreShared or SetWord before the
// request that reads them.
constexpr unsigned kDecoderSlave = 0x88;

class StandardVideoTest : public PropertyTest {
  protected:
    std::vector<hardware_test::RegWrite> DecoderWrites() {
        // Picks out the register writes to the decoder's slave address from everything the USB
        // trace recorded since the last ClearTrace.
        return hardware_test::ChipWrites(m_device->usb->Trace().Records(), kDecoderSlave);
    }
    void ClearTrace() { m_device->usb->Trace().Clear(); }
};

TEST_F(StandardVideoTest, BrightnessBasicSupportDeclaresRangeStepAndDefault) {
    Start(0x7E31, 0x6522);
    // The request is the item's whole structure, as for a get.
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                  KSPROPERTY_TYPE_BASICSUPPORT};
    // The expected layout: a description, a stepped-range header with one range, then the default
    // header and its value, hence MembersListCount 2.
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER rangeHeader;
        KSPROPERTY_STEPPING_LONG range;
        KSPROPERTY_MEMBERSHEADER defaultHeader;
        ULONG defaultValue;
    } reply{};
    ULONG returned = 0;
    // The request is a whole KSPROPERTY_VIDEOPROCAMP_S and the reply buffer is exactly the size of
    // the layout, so `returned` must equal it.
    ASSERT_EQ(kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &request,
                                                         sizeof(request), &reply, sizeof(reply), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof(reply));
    EXPECT_EQ(reply.description.AccessFlags,
              KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
    EXPECT_EQ(reply.description.MembersListCount, 2u);
    EXPECT_EQ(reply.rangeHeader.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
    EXPECT_EQ(reply.range.SteppingDelta, 1u);
    EXPECT_EQ(reply.range.Bounds.Unsigned.UnsignedMinimum, 0u);
    EXPECT_EQ(reply.range.Bounds.Unsigned.UnsignedMaximum, 255u);
    EXPECT_EQ(reply.defaultHeader.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
    EXPECT_EQ(reply.defaultValue, 109u);
}

TEST_F(StandardVideoTest, BrightnessReachesTheDecoderOnlyWhileCapturingAndOnlyWhenChanged) {
    Start(0x7E31, 0x6522);
    CDevice* device = Context();
    // No capture: stored, nothing written.
    ClearTrace();
    // With no capture running, the value is stored and reads back, but the decoder sees no write.
    ASSERT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 150).status,
              STATUS_SUCCESS);
    EXPECT_TRUE(DecoderWrites().empty());
    EXPECT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET).value.Value, 150);

    // A running capture takes a change at once: register 0x10 = brightness - 128.
    ASSERT_EQ(PowerOnAnalog(device, FALSE), STATUS_SUCCESS);
    // The trace is cleared after power-on so that only the writes caused by the set remain; 200
    // gives register 0x10 the value 72.
    ClearTrace();
    ASSERT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 200).status,
              STATUS_SUCCESS);
    const std::vector<hardware_test::RegWrite> writes = DecoderWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (hardware_test::RegWrite{0x10, 200 - 128}));
    // value_or(0x100) yields a value no byte register can hold, so a register that was never
    // written fails the check.
    EXPECT_EQ(m_device->board->DecoderRegister(0x10).value_or(0x100), 200u - 128u);

    // The same value again writes nothing.
    ClearTrace();
    // Setting the value already stored sends nothing to the chip.
    ASSERT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 200).status,
              STATUS_SUCCESS);
    EXPECT_TRUE(DecoderWrites().empty());
    EXPECT_EQ(PowerOffAnalog(device), STATUS_SUCCESS);
}

TEST_F(StandardVideoTest, ProcAmpSharesTheSubChannelEntryAndSurvivesARestart) {
    Start(0x7E31, 0x6522);
    // Selects sub-channel 2, so contrast lands in entry 2 while entry 0 keeps its own value. Both
    // entries are read with the high flag bits masked off.
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 2);
    ASSERT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 77).status,
              STATUS_SUCCESS);
    EXPECT_EQ(Context()->AnalogVideoProcAmpContrastProperty[2] & 0x77FFFFFF, 77u);
    EXPECT_NE(Context()->AnalogVideoProcAmpContrastProperty[0] & 0x77FFFFFF, 77u);
    ASSERT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 200).status,
              STATUS_SUCCESS);
    // After Restart the selection is set again before reading, so the gets address entry 2 and
    // show that the values survived the restart.
    Restart();
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_ACTIVE_SUB_CHANNEL_NUMBER, 2);
    EXPECT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET).value.Value, 200);
    EXPECT_EQ(ProcAmp(m_filter, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_GET).value.Value, 77);
}

TEST_F(StandardVideoTest, ShortRequestsAreRefusedWithTheNeededLength) {
    Start(0x7E31, 0x6522);
    // Only a bare KSPROPERTY is sent as the request, shorter than the item's structure. The reply
    // buffer is large enough, yet the request is refused with the needed size in `returned`.
    const KSPROPERTY request{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE, KSPROPERTY_TYPE_GET};
    KSPROPERTY_VIDEOPROCAMP_S value{};
    ULONG returned = 0;
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &request,
                                                         sizeof(request), &value, sizeof(value), &returned),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(returned, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
}

TEST_F(StandardVideoTest, PalModelAcceptsOnlyFiftyHertzStandards) {
    // The PAL model: 0x1 lies outside its standards mask 0x1FF5F0 and is refused, while 0x10 lies
    // inside and is accepted.
    Start(0x7E31, 0x6521);
    using D = KSPROPERTY_VIDEODECODER_CAPS_S;
    const auto caps =
        Send(m_filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, KSPROPERTY_TYPE_GET, D{});
    ASSERT_EQ(caps.status, STATUS_SUCCESS);
    EXPECT_EQ(caps.value.StandardsSupported, 0x1FF5F0u);
    EXPECT_EQ(caps.value.Capabilities, 4u);

    EXPECT_EQ(Decoder(m_filter, KSPROPERTY_VIDEODECODER_STANDARD, KSPROPERTY_TYPE_SET, 0x10).status,
              STATUS_SUCCESS);
    EXPECT_EQ(Decoder(m_filter, KSPROPERTY_VIDEODECODER_STANDARD, KSPROPERTY_TYPE_SET, 0x1).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Decoder(m_filter, KSPROPERTY_VIDEODECODER_STANDARD, KSPROPERTY_TYPE_GET).value.Value, 0x10u);
    using St = KSPROPERTY_VIDEODECODER_STATUS_S;
    const auto status = Send(m_filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                             KSPROPERTY_TYPE_GET, St{});
    ASSERT_EQ(status.status, STATUS_SUCCESS);
    // 625 lines follow from the stored standard 0x10.
    EXPECT_EQ(status.value.NumberOfLines, 625u);
    // 0 asks for the model's default standard.
    EXPECT_EQ(Decoder(m_filter, KSPROPERTY_VIDEODECODER_STANDARD, KSPROPERTY_TYPE_SET, 0).status,
              STATUS_SUCCESS);
    // Standard 0 stores the model's default, here 0x10.
    EXPECT_EQ(Context()->AnalogVideoDecoderStandardProperty, 0x10u);
}

TEST_F(StandardVideoTest, StatusLinesFollowTheStoredStandard) {
    Start(0x7E31, 0x6522);
    struct Case {
        ULONG standard;
        NTSTATUS status;
        ULONG lines;
    };
    // 0x11 sets two standard bits at once and 0 sets none; the status get refuses both rather than
    // giving a line count.
    const Case cases[] = {
        {0x1, STATUS_SUCCESS, 525},          {0x800, STATUS_SUCCESS, 525},
        {0x10, STATUS_SUCCESS, 625},         {0x100000, STATUS_SUCCESS, 625},
        {0x11, STATUS_INVALID_PARAMETER, 0}, {0, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        StoreShared(Context()->AnalogVideoDecoderStandardProperty, c.standard);
        const auto status = Send(m_filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                                 KSPROPERTY_TYPE_GET, KSPROPERTY_VIDEODECODER_STATUS_S{});
        EXPECT_EQ(status.status, c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(status.value.NumberOfLines, c.lines);
        }
    }
}

struct FrameRateCase {
    ULONG standard;
    ULONG oemH;
    ULONG oemJ;
    ULONG flexible;
    std::vector<LONGLONG> intervals;
};

TEST_F(StandardVideoTest, FrameRatesFollowTheStandardAndOemSettings) {
    Start(0x7E31, 0x6522);
    // Each row gives the settings and the expected frame intervals in 100-ns units. Setting OEM H
    // to 1 cuts the list to one interval. The flexible-FPS patch turns the 0x1 list into two equal
    // intervals, and OEM J 2 turns it into the single 400000 entry.
    const FrameRateCase cases[] = {
        {0x1, 0, 0, 0, {166833, 333667}},   {0x10, 0, 0, 0, {200000, 400000}},
        {0x200, 0, 1, 0, {166833, 333667}}, {0x1, 0, 0, 1, {333667, 333667}},
        {0x10, 1, 0, 0, {400000}},          {0x1, 1, 5, 1, {333667}},
        {0x1, 0, 2, 0, {400000}},
    };
    for (const FrameRateCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.standard << " H" << c.oemH << " J" << c.oemJ << " F" << c.flexible);
        CDevice* device = Context();
        StoreShared(device->AnalogVideoDecoderStandardProperty, c.standard);
        StoreShared(device->CustomCompanyOemHProperty, c.oemH);
        StoreShared(device->CustomCompanyOemJProperty, c.oemJ);
        StoreShared(device->CustomAnalogVideoFlexibleFpsPatchProperty, c.flexible);

        KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
        request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
                                      KSPROPERTY_TYPE_GET};
        // The answer is an 8-byte KSMULTIPLE_ITEM header followed by one 8-byte LONGLONG per
        // interval, so two intervals make 24 bytes.
        const ULONG size = static_cast<ULONG>(8 + 8 * c.intervals.size());
        ULONG returned = 0;
        // A probe with no buffer answers STATUS_BUFFER_OVERFLOW with the needed size.
        EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &request,
                                                             sizeof(request), nullptr, 0, &returned),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(returned, size);

        // 64 bytes hold the header and up to seven intervals, more than any case needs.
        std::vector<UCHAR> reply(64);
        ASSERT_EQ(kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &request,
                                                             sizeof(request), reply.data(),
                                                             static_cast<ULONG>(reply.size()), &returned),
                  STATUS_SUCCESS);
        ASSERT_EQ(returned, size);
        KSMULTIPLE_ITEM header{};
        std::memcpy(&header, reply.data(), sizeof(header));
        EXPECT_EQ(header.Size, size);
        ASSERT_EQ(header.Count, c.intervals.size());
        std::vector<LONGLONG> intervals(header.Count);
        // The intervals start right after the 8-byte header.
        std::memcpy(intervals.data(), reply.data() + 8, 8 * intervals.size());
        EXPECT_EQ(intervals, c.intervals);
    }
}

}  // namespace
}  // namespace properties_test
