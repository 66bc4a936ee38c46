// The compression, audio node and encoder sets through the host's property dispatch: values stored
// in the settings the custom items share, the node requests with their channels and basic support,
// compression on the video capture pin, and the encoder parameters on an encoder filter made from
// the driver's own table.
#include <cstring>
#include <vector>

#include "driver/properties/StandardMediaSets.h"
#include "driver/streaming/DroppedFramesProperty.h"
#include "driver/streaming/FilterAutomation.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/PinlessFilters.h"
#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsStandardAudioSets.h"
#include "platform/ks/KsStandardEncoderSets.h"
#include "tests/streaming/capture_fixture.h"

namespace properties_test {
namespace {

using capture_test::CaptureTest;

// Drives the audio node, video compression and encoder parameter items through
// kv::ks::DispatchProperty, and checks both the replies and the CDevice fields they land in.
// Answer holds one reply: its status, the returned byte count and the value buffer. Dispatch
// builds that buffer from an optional prefill and passes it to the host, or passes nullptr when
// the length is 0. The fixture records every filter it opens in m_opened so that TearDown closes
// them. Node requests carry a node id and a channel. Compression requests send their whole
// structure as both request and value buffer, and the peak bit-rate rule is also checked directly
// through AdjustedPeakBitRate.
struct Answer {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<UCHAR> data;
    ULONG Word() const {
        ULONG value = 0;
        // Copies at most the first four bytes into a zeroed word, so a shorter buffer yields its
        // own bytes with the upper ones left zero.
        std::memcpy(&value, data.data(), std::min<size_t>(4, data.size()));
        return value;
    }
};

Answer Dispatch(KSFILTER* filter, KSPIN* pin, const void* request, ULONG requestLength, ULONG length,
                const void* value = nullptr) {
    Answer answer;
    // The buffer is zero-filled to the full length first. When a value is given, exactly `length`
    // bytes are copied from it, so the caller's value must be at least that long.
    answer.data.assign(length, 0);
    if (value != nullptr && length != 0) {
        std::memcpy(answer.data.data(), value, length);
    }
    answer.status =
        kv::ks::DispatchProperty(filter, pin, request, requestLength,
                                 length == 0 ? nullptr : answer.data.data(), length, &answer.returned);
    return answer;
}

KSNODEPROPERTY_AUDIO_CHANNEL NodeRequest(ULONG id, ULONG flags, ULONG node, LONG channel) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // KSPROPERTY_TYPE_TOPOLOGY is added to whatever access flags the caller passes, so every
    // request built here is a node item addressed by NodeId.
    request.NodeProperty.Property = KSPROPERTY{KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    return request;
}

constexpr ULONG kMuteNode = 0;
constexpr ULONG kVolumeNode = 1;

class StandardMediaTest : public CaptureTest {
  protected:
    void TearDown() override {
        // Closes every filter opened through FilterWithNodes or registered by a test, and clears
        // the list, before the base fixture's own teardown runs.
        for (KSFILTER* opened : m_opened) {
            kv::ks::CloseFilter(opened);
        }
        m_opened.clear();
        CaptureTest::TearDown();
    }

    // Starts a device whose audio filters have the volume and mute nodes (the direct-sound setting
    // gives them their topology).
    void StartWithAudioNodes() {
        device = std::make_unique<capture_test::PluggedDevice>(capture_test::Model(0x7E31, 0x6522));
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                  STATUS_SUCCESS);
        const std::u16string name = u"CustomAnalogAudioDirectSoundPatchProperty";
        UNICODE_STRING unicodeName;
        RtlInitUnicodeString(&unicodeName, name.c_str());
        ULONG one = 1;
        // The setting is written to the driver key before Start is called; the tests that follow
        // rely on the filters built by the start having the two nodes.
        EXPECT_EQ(ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &one, sizeof(one)), STATUS_SUCCESS);
        ZwClose(key);
        ASSERT_EQ(device->host->Start(), STATUS_SUCCESS);
    }

    // The device's first filter with `nodes` topology nodes, opened.
    KSFILTER* FilterWithNodes(ULONG nodes) {
        // Opens each factory in turn and skips any whose create fails. Every opened filter,
        // matching or not, is kept in m_opened so that TearDown closes it. The search returns the
        // first filter with the requested node count, or nullptr when none has it. Each call opens
        // fresh instances, even if an earlier call already found one.
        for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(device->host->Device())) {
            KSFILTER* opened = nullptr;
            if (!NT_SUCCESS(kv::ks::CreateFilter(device->host->Device(), factory, &opened))) {
                continue;
            }
            m_opened.push_back(opened);
            if (opened->Descriptor->NodeDescriptorsCount == nodes) {
                return opened;
            }
        }
        return nullptr;
    }
    // The filter with the volume and mute nodes.
    KSFILTER* AudioFilter() {
        // Two nodes: the mute node is id 0 and the volume node id 1. The EXPECT only reports a
        // missing filter, so callers still have to ASSERT on the result.
        KSFILTER* audio = FilterWithNodes(2);
        EXPECT_NE(audio, nullptr) << "no filter with the volume and mute nodes";
        return audio;
    }

    Answer Node(KSFILTER* audio, ULONG id, ULONG flags, ULONG node, LONG channel, ULONG length,
                ULONG value = 0) {
        const auto request = NodeRequest(id, flags, node, channel);
        // The value fills at most the first four bytes of a zeroed buffer of `length` bytes. A
        // length of 0 sends no buffer, and the value is then ignored.
        std::vector<UCHAR> bytes(length);
        if (length > 0) {
            std::memcpy(bytes.data(), &value, std::min<size_t>(4, length));
        }
        return Dispatch(audio, nullptr, &request, sizeof(request), length, bytes.data());
    }

    // Goes to the fixture's capture filter; a null pin addresses the filter itself. The request
    // structure doubles as the value buffer, so Value carries what a set writes and is also where
    // a get answers.
    Answer Compression(KSPIN* pin, ULONG id, ULONG flags, LONG value = 0) {
        KSPROPERTY_VIDEOCOMPRESSION_S request{};
        request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOCOMPRESSION, id, flags};
        request.Value = value;
        return Dispatch(filter, pin, &request, sizeof(request), sizeof(request), &request);
    }
    LONG CompressionValue(const Answer& answer) {
        KSPROPERTY_VIDEOCOMPRESSION_S value{};
        // Copies the whole structure back out of the reply buffer, because Value sits behind the
        // leading KSPROPERTY.
        std::memcpy(&value, answer.data.data(), sizeof(value));
        return value.Value;
    }

    // Filters opened by this fixture, closed in TearDown in the order they were opened.
    std::vector<KSFILTER*> m_opened;
};

TEST_F(StandardMediaTest, VolumeAndMuteAreStoredPerChannelInTheSettings) {
    StartWithAudioNodes();
    KSFILTER* audio = AudioFilter();
    ASSERT_NE(audio, nullptr);
    CDevice* context = Context();
    struct Case {
        ULONG id;
        ULONG node;
        LONG channel;
        ULONG value;
        const ULONG* field;
    };
    // Each case pairs a node request with the CDevice entry it should land in: volume on channels
    // 0, 1 and 7, and mute on channels 0 and 5. The entry is read right after its set and compared
    // with the raw value, with no flag mask, unlike the compression entries.
    const Case cases[] = {
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 0, 35, &context->AnalogAudioVolumeLevelProperty[0]},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 1, 80, &context->AnalogAudioVolumeLevelProperty[1]},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 7, 100, &context->AnalogAudioVolumeLevelProperty[7]},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 0, 1, &context->AnalogAudioMuteProperty[0]},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 5, 1, &context->AnalogAudioMuteProperty[5]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.id << " channel " << c.channel);
        // A set with a 4-byte value. The entry must then hold exactly that value, and a get on the
        // same channel must return it in four bytes.
        const Answer set = Node(audio, c.id, KSPROPERTY_TYPE_SET, c.node, c.channel, 4, c.value);
        ASSERT_EQ(set.status, STATUS_SUCCESS);
        EXPECT_EQ(*c.field, c.value);
        const Answer get = Node(audio, c.id, KSPROPERTY_TYPE_GET, c.node, c.channel, 4);
        ASSERT_EQ(get.status, STATUS_SUCCESS);
        EXPECT_EQ(get.Word(), c.value);
        EXPECT_EQ(get.returned, 4u);
    }
    // Channel 0 was not touched by the set of channel 1.
    EXPECT_EQ(Node(audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, kVolumeNode, 0, 4).Word(), 35u);
}

TEST_F(StandardMediaTest, NodeRequestsOutsideTheNodeAreRefused) {
    StartWithAudioNodes();
    KSFILTER* audio = AudioFilter();
    ASSERT_NE(audio, nullptr);
    struct Case {
        ULONG id;
        ULONG flags;
        ULONG node;
        LONG channel;
        NTSTATUS expected;
    };
    // Channel 7 is accepted in the test above and 8 is refused here, so the settings hold channels
    // 0 through 7. Negative and very large channels fail the same way. An item asked of the wrong
    // node answers STATUS_NOT_FOUND, while node 2, past the filter's two nodes, answers
    // STATUS_INVALID_DEVICE_REQUEST instead.
    const Case cases[] = {
        // Channels the settings do not hold.
        {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, kVolumeNode, 8, STATUS_INVALID_PARAMETER},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, kVolumeNode, -1, STATUS_INVALID_PARAMETER},
        {KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, kMuteNode, 0x7FFFFFFF, STATUS_INVALID_PARAMETER},
        // Each node carries only its own item; a node the filter lacks.
        {KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, kVolumeNode, 0, STATUS_NOT_FOUND},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, kMuteNode, 0, STATUS_NOT_FOUND},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 2, 0, STATUS_INVALID_DEVICE_REQUEST},
        // CPU resources are read only.
        {KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_SET, kMuteNode, 0, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.id << " node " << c.node << " channel " << c.channel);
        // Every request carries a zeroed 4-byte value, and only the status is checked.
        EXPECT_EQ(Node(audio, c.id, c.flags, c.node, c.channel, 4).status, c.expected);
    }
    // A filter without nodes refuses a node request.
    KSFILTER* without = FilterWithNodes(0);
    // FilterWithNodes opens more filters here. They stay in m_opened with the ones opened for the
    // audio filter until TearDown.
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(Node(without, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, kVolumeNode, 0, 4).status,
              STATUS_INVALID_DEVICE_REQUEST);
    // CPU resources: the work is not done on the host.
    const Answer cpu =
        Node(audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET, kVolumeNode, 0, 4, 0x55);
    // The buffer was prefilled with 0x55, so getting the expected constant shows the handler wrote
    // the word rather than echoing the input.
    EXPECT_EQ(cpu.status, STATUS_SUCCESS);
    EXPECT_EQ(cpu.Word(), KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
}

TEST_F(StandardMediaTest, NodeBasicSupportAnswersByBufferLength) {
    StartWithAudioNodes();
    KSFILTER* audio = AudioFilter();
    ASSERT_NE(audio, nullptr);
    // The access word a 4-to-39-byte buffer receives: get, set and basic support.
    constexpr ULONG kAccess = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    struct Case {
        ULONG id;
        ULONG node;
        ULONG length;
        NTSTATUS status;
        ULONG returned;
    };
    // The reply grows in three steps: 4 bytes hold only the access flags, 40 bytes hold the full
    // KSPROPERTY_DESCRIPTION, and the last step is the whole answer. For volume that is 40 + a
    // 16-byte members header + two 16-byte stepped ranges = 88, while mute answers 60. A
    // zero-length buffer gets STATUS_BUFFER_OVERFLOW with the full size in `returned`. A buffer
    // between steps gets the largest step that fits, so 39 gives 4, 87 gives 40 and 4096 still
    // gives 88.
    const Case cases[] = {
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 0, STATUS_BUFFER_OVERFLOW, 88},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 4, STATUS_SUCCESS, 4},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 39, STATUS_SUCCESS, 4},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 40, STATUS_SUCCESS, 40},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 87, STATUS_SUCCESS, 40},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 88, STATUS_SUCCESS, 88},
        {KSPROPERTY_AUDIO_VOLUMELEVEL, kVolumeNode, 4096, STATUS_SUCCESS, 88},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 0, STATUS_BUFFER_OVERFLOW, 60},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 4, STATUS_SUCCESS, 4},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 59, STATUS_SUCCESS, 40},
        {KSPROPERTY_AUDIO_MUTE, kMuteNode, 60, STATUS_SUCCESS, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.id << " length " << c.length);
        const Answer answer = Node(audio, c.id, KSPROPERTY_TYPE_BASICSUPPORT, c.node, 0, c.length);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.returned, c.returned);
        // Only buffers below the description size are checked for the bare access word; larger
        // replies begin with the description, which is checked below.
        if (c.length >= 4 && c.length < 40) {
            EXPECT_EQ(answer.Word(), kAccess);
        }
    }
    // The layout of the 88-byte volume answer: a description, one members header and two stepped
    // ranges.
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER header;
        KSPROPERTY_STEPPING_LONG ranges[2];
    } volume{};
    const Answer full =
        Node(audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, kVolumeNode, 0, 88);
    std::memcpy(&volume, full.data.data(), sizeof(volume));
    EXPECT_EQ(volume.description.AccessFlags, kAccess);
    EXPECT_EQ(volume.description.DescriptionSize, 88u);
    EXPECT_EQ(volume.description.PropTypeSet.Id, VT_I4);
    EXPECT_EQ(volume.description.MembersListCount, 1u);
    EXPECT_EQ(volume.header.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
    EXPECT_EQ(volume.header.MembersCount, 2u);
    EXPECT_EQ(volume.header.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
    // Under the multichannel flag the header counts two ranges, and each is 0 to 100 in steps of
    // 1.
    for (const KSPROPERTY_STEPPING_LONG& range : volume.ranges) {
        EXPECT_EQ(range.SteppingDelta, 1u);
        EXPECT_EQ(range.Bounds.Signed.SignedMinimum, 0);
        EXPECT_EQ(range.Bounds.Signed.SignedMaximum, 100);
    }
    // Only the description and header of the 60-byte mute answer are read. Mute adds the uniform
    // flag to the multichannel flag that volume carries alone.
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER header;
    } mute{};
    const Answer muteFull =
        Node(audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, kMuteNode, 0, 60);
    std::memcpy(&mute, muteFull.data.data(), sizeof(mute));
    EXPECT_EQ(mute.description.PropTypeSet.Id, VT_BOOL);
    EXPECT_EQ(mute.header.MembersCount, 2u);
    EXPECT_EQ(mute.header.Flags,
              KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL | KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM);
}

TEST_F(StandardMediaTest, CompressionSharesTheEncoderTablesOfTheSelectedSubChannel) {
    StartDevice();
    CDevice* context = Context();
    // Selects sub-channel 3 by writing the field directly, with no property request, so every
    // entry checked below is index 3.
    context->CustomAnalogActiveSubChannelNumberProperty = 3;
    struct Case {
        ULONG id;
        LONG value;
        std::vector<const ULONG*> fields;  // entries that hold the value afterwards (flag masked)
    };
    // Key-frame rate and quality are mirrored into the encoder's GOP and quality entries of the
    // same sub-channel. P-frames per key frame lands only in its own table. Each stored entry
    // carries the 0x08000000 flag on top of the value, while a get returns the bare value, so 45
    // is stored as 0x0800002D and read back as 45.
    const Case cases[] = {
        {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE,
         45,
         {&context->AnalogVideoCompressionKeyframeRateProperty[3],
          &context->CustomEncoderVideoGopProperty[3]}},
        {KSPROPERTY_VIDEOCOMPRESSION_QUALITY,
         7300,
         {&context->AnalogVideoCompressionQualityProperty[3],
          &context->CustomEncoderVideoQualityProperty[3]}},
        {KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME,
         6,
         {&context->AnalogVideoCompressionPfrmesPerKeyframeProperty[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.id);
        ASSERT_EQ(Compression(nullptr, c.id, KSPROPERTY_TYPE_SET, c.value).status, STATUS_SUCCESS);
        for (const ULONG* field : c.fields) {
            EXPECT_EQ(*field, static_cast<ULONG>(c.value) | 0x08000000u);
        }
        const Answer get = Compression(nullptr, c.id, KSPROPERTY_TYPE_GET);
        ASSERT_EQ(get.status, STATUS_SUCCESS);
        EXPECT_EQ(CompressionValue(get), c.value);
    }
    // Sub-channel 0 kept its own entries.
    EXPECT_EQ(context->CustomEncoderVideoGopProperty[0] & 0x77FFFFFF, 30u);

    // A key-frame rate of 0 asks for one key frame and keeps the rate.
    ASSERT_EQ(context->AnalogVideoCompressionOverrideKeyframeProperty[3], 0u);
    // The override entry starts at 0, as checked just above. Setting a rate of 0 sets the override
    // of sub-channel 3 to 1 and leaves the stored rate at 45, which both gets below then report.
    ASSERT_EQ(Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, KSPROPERTY_TYPE_SET, 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(context->AnalogVideoCompressionOverrideKeyframeProperty[3], 1u);
    EXPECT_EQ(CompressionValue(
                  Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, KSPROPERTY_TYPE_GET)),
              45);
    EXPECT_EQ(CompressionValue(
                  Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_KEYFRAME, KSPROPERTY_TYPE_GET)),
              1);
    // The item is the request's: a value buffer that does not repeat the request sets it all the same.
    KSPROPERTY_VIDEOCOMPRESSION_S request{};
    // Only the request carries the item id. The value buffer is a separate zeroed structure
    // holding nothing but Value 3300, so the handler has to take the item from the request and not
    // from the buffer.
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_QUALITY,
                                  KSPROPERTY_TYPE_SET};
    KSPROPERTY_VIDEOCOMPRESSION_S value{};
    value.Value = 3300;
    ASSERT_EQ(Dispatch(filter, nullptr, &request, sizeof(request), sizeof(value), &value).status,
              STATUS_SUCCESS);
    EXPECT_EQ(context->AnalogVideoCompressionQualityProperty[3], 3300u | 0x08000000u);
    // The frame-size override is declared but not served.
    EXPECT_EQ(
        Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_OVERRIDE_FRAME_SIZE, KSPROPERTY_TYPE_GET).status,
        STATUS_NOT_SUPPORTED);
}

TEST_F(StandardMediaTest, CompressionInfoAndValuesOnTheVideoCapturePin) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S request{};
    request.Property = KSPROPERTY{PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_GETINFO,
                                  KSPROPERTY_TYPE_GET};
    // StreamIndex 2 must come back unchanged in the reply.
    request.StreamIndex = 2;
    // Sent through the capture pin, with the request doubling as the reply buffer.
    const Answer info = Dispatch(filter, pin, &request, sizeof(request), sizeof(request), &request);
    ASSERT_EQ(info.status, STATUS_SUCCESS);
    KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S reply{};
    std::memcpy(&reply, info.data.data(), sizeof(reply));
    EXPECT_EQ(reply.StreamIndex, 2u);
    EXPECT_EQ(reply.DefaultKeyFrameRate, 15);
    EXPECT_EQ(reply.DefaultPFrameRate, 3);
    EXPECT_EQ(reply.DefaultQuality, 5000);
    EXPECT_EQ(reply.Capabilities, KS_CompressCanQuality | KS_CompressCanKeyFrame);
    // A value set on the pin is the filter's.
    ASSERT_EQ(Compression(pin, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, KSPROPERTY_TYPE_SET, 4100).status,
              STATUS_SUCCESS);
    EXPECT_EQ(
        CompressionValue(Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, KSPROPERTY_TYPE_GET)),
        4100);
    // Only the pin is closed here; the filter belongs to the base fixture.
    kv::ks::ClosePin(pin);
}

// The VBI and analog video input pins carry the pin sets too: compression reaches the filter's
// tables, and dropped frames is the video pin's alone (the input pin's context is another kind).
TEST_F(StandardMediaTest, EveryCaptureFilterPinCarriesThePinSets) {
    StartDevice();
    KSPIN* vbi = CreateVbiPin();
    ASSERT_NE(vbi, nullptr);
    // The analog video input pin is created by index with its first declared data range, so the
    // index is checked against the descriptor's pin count first.
    const ULONG inputId = CapturePinAnalogVideoIn;
    ASSERT_GT(filter->Descriptor->PinDescriptorsCount, inputId);
    const KSDATARANGE* range = filter->Descriptor->PinDescriptors[inputId].PinDescriptor.DataRanges[0];
    KSPIN* input = nullptr;
    ASSERT_EQ(kv::ks::CreatePin(filter, inputId, range, range->FormatSize, &input), STATUS_SUCCESS);
    // Each pin sets a different quality, 4200 and then 4300, so the read through the filter shows
    // that the second pin's set reached it as well.
    LONG quality = 4200;
    for (KSPIN* pin : {vbi, input}) {
        SCOPED_TRACE(pin->Id);
        ASSERT_EQ(Compression(pin, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, KSPROPERTY_TYPE_SET, quality).status,
                  STATUS_SUCCESS);
        EXPECT_EQ(
            CompressionValue(Compression(nullptr, KSPROPERTY_VIDEOCOMPRESSION_QUALITY, KSPROPERTY_TYPE_GET)),
            quality);
        quality += 100;
        // Sent with a zeroed buffer the size of the dropped-frames reply; both pins refuse it.
        KSPROPERTY request{PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT,
                           KSPROPERTY_TYPE_GET};
        EXPECT_EQ(Dispatch(filter, pin, &request, sizeof(request), sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S))
                      .status,
                  STATUS_NOT_SUPPORTED);
    }
    kv::ks::ClosePin(input);
    kv::ks::ClosePin(vbi);
}

TEST(EncoderPeak, FollowsTheBitRateByMode) {
    struct Case {
        ULONG bitRate;
        ULONG peak;
        ULONG mode;
        ULONG expected;
    };
    // Mode 1 always recomputes the peak: 1.1 x the bit rate above 6 000 000 and 1.5 x up to and
    // including it, so 8 000 000 gives 8 800 000 and 6 000 000 gives 9 000 000. Mode 2 keeps a
    // peak from 1.1 to 1.5 x the bit rate (4 400 000 to 6 000 000 for 4 000 000). Outside that
    // band it takes the mode 1 value, so 12 000 001 for 8 000 000 becomes 8 800 000. The last row
    // clamps to 0x77FFFFFF, the mask the stored entries are read with.
    const Case cases[] = {
        {8000000, 0, 1, 8800000},         // mode 1, above 6 000 000: 1.1 x
        {4000000, 0, 1, 6000000},         // mode 1, up to 6 000 000: 1.5 x
        {6000000, 1, 1, 9000000},         // the boundary belongs to the 1.5 x side
        {4000000, 5000000, 2, 5000000},   // mode 2 inside [1.1, 1.5] x: kept
        {4000000, 4400000, 2, 4400000},   // the lower end is inside
        {4000000, 6000000, 2, 6000000},   // the upper end is inside
        {4000000, 4399999, 2, 6000000},   // below: follows
        {8000000, 12000001, 2, 8800000},  // above: follows
        {4000000, 123, 0, 123},           // mode 0 keeps any peak
        {0xFFFFFFFF, 0, 1, 0x77FFFFFF},   // no wrap past the word: the largest value it holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " " << c.peak << " " << c.mode);
        EXPECT_EQ(AdjustedPeakBitRate(c.bitRate, c.peak, c.mode), c.expected);
    }
}

TEST_F(StandardMediaTest, EncoderFilterParametersShareTheFirstEncoderStream) {
    StartDevice();
    // The driver publishes the encoder filter's table; no model registers the filter, so the test
    // registers one as the driver would, with the pinless filter's dispatch.
    ASSERT_NE(g_FilterAutomationTables.Encoder, nullptr);
    // Static like the descriptor, because the descriptor keeps a pointer to it.
    static const GUID kReference = MakeGuid("{6F814BE9-9AF6-43CF-9249-C034E0C0DE11}");
    // The factory and its filters keep the descriptor until TearDown closes them: it outlives the body.
    static KSFILTER_DESCRIPTOR descriptor{};
    // The fields are assigned one by one, so a repeated run of the test refills the same static
    // descriptor with the same values.
    descriptor.Dispatch = &g_PinlessFilterDispatch;
    descriptor.AutomationTable = g_FilterAutomationTables.Encoder;
    descriptor.Version = KSFILTER_DESCRIPTOR_VERSION;
    descriptor.ReferenceGuid = &kReference;
    descriptor.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    descriptor.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    // Registers the factory on the device's functional device object with no reference string,
    // security descriptor, create-item flags or sleep and wake callbacks.
    ASSERT_EQ(KsCreateFilterFactory(device->host->Device()->FunctionalDeviceObject, &descriptor, nullptr,
                                    nullptr, 0, nullptr, nullptr, nullptr),
              STATUS_SUCCESS);
    KSFILTER* encoder = nullptr;
    // The newly registered factory is taken as the last of the device's factories.
    ASSERT_EQ(kv::ks::CreateFilter(device->host->Device(),
                                   kv::ks::FilterFactories(device->host->Device()).back(), &encoder),
              STATUS_SUCCESS);
    m_opened.push_back(encoder);
    CDevice* context = Context();
    context->CustomAnalogActiveSubChannelNumberProperty = 5;  // the parameters ignore it

    // Both helpers address the parameter set's single item, ENCAPIPARAM_ITEM, with a 4-byte value;
    // get reads the answer back through Answer::Word.
    auto set = [&](const GUID& parameter, ULONG value) {
        const KSPROPERTY request{parameter, ENCAPIPARAM_ITEM, KSPROPERTY_TYPE_SET};
        return Dispatch(encoder, nullptr, &request, sizeof(request), 4, &value).status;
    };
    auto get = [&](const GUID& parameter) {
        const KSPROPERTY request{parameter, ENCAPIPARAM_ITEM, KSPROPERTY_TYPE_GET};
        return Dispatch(encoder, nullptr, &request, sizeof(request), 4).Word();
    };
    // With mode 1 and a bit rate of 8 000 000 the driver recomputes the peak as 1.1 x, 8 800 000.
    // Both stored entries sit in slot 0 although sub-channel 5 is selected.
    ASSERT_EQ(set(ENCAPIPARAM_BITRATE_MODE, 1), STATUS_SUCCESS);
    ASSERT_EQ(set(ENCAPIPARAM_BITRATE, 8000000), STATUS_SUCCESS);
    EXPECT_EQ(get(ENCAPIPARAM_PEAK_BITRATE), 8800000u);
    EXPECT_EQ(context->CustomEncoderVideoBitRateProperty[0] & 0x77FFFFFF, 8000000u);
    EXPECT_EQ(context->CustomEncoderVideoPeakBitRateProperty[0] & 0x77FFFFFF, 8800000u);
    // Lowering the bit rate to 4 000 000 moves the peak to 1.5 x, 6 000 000.
    ASSERT_EQ(set(ENCAPIPARAM_BITRATE, 4000000), STATUS_SUCCESS);
    EXPECT_EQ(get(ENCAPIPARAM_PEAK_BITRATE), 6000000u);
    // Mode 2 keeps a peak inside its band, mode 0 any peak.
    ASSERT_EQ(set(ENCAPIPARAM_BITRATE_MODE, 2), STATUS_SUCCESS);
    // 5 000 000 lies inside the mode 2 band of 4 400 000 to 6 000 000, so it is kept.
    ASSERT_EQ(set(ENCAPIPARAM_PEAK_BITRATE, 5000000), STATUS_SUCCESS);
    EXPECT_EQ(get(ENCAPIPARAM_PEAK_BITRATE), 5000000u);
    ASSERT_EQ(set(ENCAPIPARAM_BITRATE_MODE, 0), STATUS_SUCCESS);
    // In mode 0 even 100 000, below the bit rate, is kept as the peak.
    ASSERT_EQ(set(ENCAPIPARAM_PEAK_BITRATE, 100000), STATUS_SUCCESS);
    EXPECT_EQ(get(ENCAPIPARAM_PEAK_BITRATE), 100000u);
    EXPECT_EQ(get(ENCAPIPARAM_BITRATE_MODE), 0u);
    EXPECT_EQ(context->CustomEncoderVideoBitRateModeProperty[5], 0u);  // sub-channel 5 untouched

    // Basic support declares the ranges and defaults.
    const KSPROPERTY support{ENCAPIPARAM_BITRATE, ENCAPIPARAM_ITEM, KSPROPERTY_TYPE_BASICSUPPORT};
    // The bit-rate answer: a description, a stepped-range header with one range, then a default
    // header followed by the default value.
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER rangeHeader;
        KSPROPERTY_STEPPING_LONG range;
        KSPROPERTY_MEMBERSHEADER defaultHeader;
        ULONG defaultValue;
    } reply{};
    const Answer described = Dispatch(encoder, nullptr, &support, sizeof(support), sizeof(reply));
    ASSERT_EQ(described.status, STATUS_SUCCESS);
    std::memcpy(&reply, described.data.data(), sizeof(reply));
    EXPECT_EQ(reply.range.Bounds.Unsigned.UnsignedMinimum, 100000u);
    EXPECT_EQ(reply.range.Bounds.Unsigned.UnsignedMaximum, 12000000u);
    EXPECT_EQ(reply.defaultValue, 4000000u);
}

}  // namespace
}  // namespace properties_test
