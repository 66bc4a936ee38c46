// The driver's stream endpoints against the emulated device through the real USB stack: rings of
// transfers on the video and audio pipes, the demultiplexers filling buffers that a test pin
// queues, and the stop and removal paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/core/Device.h"
#include "driver/usb/StreamDemux.h"
#include "driver/usb/StreamEndpoint.h"
#include "driver/usb/Usb.h"
#include "emulator/signal/VbiLines.h"
#include "platform/kernel/Pool.h"
#include "tests/usb/stream_fixture.h"
#include "tests/usb/stream_pin.h"

namespace kv::usb::test {
namespace {

constexpr ULONG kFrameBytes = 720 * 480 * 2;
constexpr ULONG kVbiBytes = 1440 * 12;

class StreamEndpointTest : public StreamingTest {
  protected:
    // A 720 x 480 video pin on slot 0 (and a VBI pin on slot 3 when asked), registered, started and
    // running on interface 0 pipe 1.
    void StartVideo(StreamPin& video, StreamPin* vbi) {
        // The video assembly is set up for 720-pixel lines and a whole frame of 691,200 bytes
        // before its slot is registered on interface 0, pipe 1 with the video demultiplexer.
        video.Assembly().nOutputWidth = 720;
        video.Assembly().nFrameSize = kFrameBytes;
        ASSERT_EQ(
            RegisterStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO, video.Registration(DemultiplexVideo)),
            STATUS_SUCCESS);
        // The VBI slot shares the video pipe and the same demultiplexer, so one ring of transfers
        // feeds both pins.
        if (vbi != nullptr) {
            ASSERT_EQ(
                RegisterStreamSlot(device.get(), 0, 1, STREAM_SLOT_VBI, vbi->Registration(DemultiplexVideo)),
                STATUS_SUCCESS);
            // The VBI pin is at the front of the device's VBI pin stack, as the pin puts itself.
            device->m_pCurrentVbiStream = &vbi->Assembly();
        }
        ASSERT_EQ(ResetPipe(device.get(), 0, 1), STATUS_SUCCESS);
        ASSERT_EQ(StartStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO), STATUS_SUCCESS);
        // Video is started and then set running; VBI is started after it and left paused, yet the
        // first test still takes VBI units from it.
        RunStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO);
        if (vbi != nullptr) {
            ASSERT_EQ(StartStreamSlot(device.get(), 0, 1, STREAM_SLOT_VBI), STATUS_SUCCESS);
            PauseStreamSlot(device.get(), 0, 1, STREAM_SLOT_VBI);
        }
    }

    // Every listed slot is stopped before any is released, and the device's pointer to the VBI
    // pin's assembly is cleared, so it does not outlive the test's local StreamPin.
    void StopAndRelease(ULONG interfaceIndex, ULONG pipeIndex, std::initializer_list<ULONG> slots) {
        for (ULONG slot : slots) {
            StopStreamSlot(device.get(), interfaceIndex, pipeIndex, slot);
        }
        for (ULONG slot : slots) {
            ReleaseStreamSlot(device.get(), interfaceIndex, pipeIndex, slot);
        }
        device->m_pCurrentVbiStream = nullptr;
    }

    // The two fields of a delivered frame, as the lines pattern must show them.
    static void ExpectLinesFrame(const StreamPin::Delivered& frame) {
        // A frame counts only when its filled size is exactly the whole 720 x 480 frame, never a
        // partial one.
        ASSERT_EQ(frame.filledSize, kFrameBytes);
        // The pixels start after VIDEO_BUFFER_HEADER bytes of the buffer.
        const auto* data = frame.bytes.data() + VIDEO_BUFFER_HEADER;
        const std::size_t half = kFrameBytes / 2;
        // The frame is split into two halves and checked as two fields with no VBI lines; each
        // half gets its own header byte for CheckLinesField.
        FieldCollector::Field first{0x80, 0, {data, data + half}};
        FieldCollector::Field second{0xC0, 0, {data + half, data + kFrameBytes}};
        unsigned firstFrame = 0;
        unsigned secondFrame = 0;
        EXPECT_EQ(CheckLinesField(first, 0, firstFrame), "");
        EXPECT_EQ(CheckLinesField(second, 0, secondFrame), "");
        // Both fields must carry the same frame number (n mod 224 from the chroma), so a frame is
        // never stitched together from fields of two different frames.
        EXPECT_EQ(firstFrame, secondFrame);
        EXPECT_EQ(frame.bytes[0] & 0xC0, 0xC0);  // the second field's marker completed it
    }
};

// Video and VBI share one pipe: the video pin gets whole frames and the VBI pin gets units of 12
// lines.
TEST_F(StreamEndpointTest, VideoWithVbiDeliversWholeFramesAndVbiUnits) {
    PlugBoard();
    PowerOn(/*vbi=*/true);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 4);
    StreamPin vbi(kVbiBytes, 8);
    StartVideo(video, &vbi);
    // Four transfers are in flight on the video pipe, as StreamGeometry gives for an isochronous
    // pipe on interface 0, pipe 1.
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 4);
    for (int i = 0; i < 3; ++i) {
        StreamPin::Delivered frame;
        ASSERT_TRUE(video.Take(frame));
        EXPECT_FALSE(frame.discard);
        ExpectLinesFrame(frame);
        EXPECT_GT(frame.picture, 0);
    }
    unsigned whole = 0;
    unsigned parities[2] = {};
    for (int i = 0; i < 8; ++i) {
        StreamPin::Delivered unit;
        ASSERT_TRUE(vbi.Take(unit));
        if (unit.discard) {
            continue;  // the field the stream started in
        }
        ++whole;
        // The low bit of filledSize is set apart, and the rest must equal kVbiBytes: both 17,280
        // and 17,281 pass, and each is counted under its low bit.
        EXPECT_EQ(unit.filledSize & ~1u, kVbiBytes);
        ++parities[unit.filledSize & 1];
        const std::span<const std::uint8_t> cgms(unit.bytes.data() + 10 * kLineBytes, kLineBytes);
        EXPECT_EQ(kv::emu::DecodeCgmsLine(cgms), kv::emu::CgmsWord(false, 0));
    }
    // Of 8 units, at most two may be discarded, and each low-bit value must show up at least three
    // times.
    EXPECT_GE(whole, 6u);
    EXPECT_GE(parities[0], 3u);
    EXPECT_GE(parities[1], 3u);
    // VBI is stopped and released before video; only after both are gone may the pipe have no
    // transfers left.
    StopAndRelease(0, 1, {STREAM_SLOT_VBI, STREAM_SLOT_VIDEO});
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 0);

    // The rings as a USB monitor sees them: four transfers of 256 packets on the video endpoint.
    const std::vector<kv::emu::TransferRecord> transfers = emulator->Trace().Transfers();
    // The same transfers recur on the ring, so the trace holds at least four successful 256-packet
    // isochronous transfers on endpoint 0x82.
    EXPECT_GE(std::count_if(transfers.begin(), transfers.end(),
                            [](const kv::emu::TransferRecord& r) {
                                return r.isochronous && r.endpoint == 0x82 && r.packets == 256 &&
                                       r.status == 0;
                            }),
              4);
}

// With the faults named "iso-odd" and "field-jitter" injected, each frame taken must still be
// whole, not discarded, and match the pattern, so the demultiplexer must drop such packets and
// fields on its own.
TEST_F(StreamEndpointTest, DamagedPacketsAndWrongSizedFieldsNeverReachTheVideoPin) {
    PlugBoard({}, {"iso-odd", "field-jitter"});
    PowerOn(/*vbi=*/false);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 3);
    StartVideo(video, nullptr);
    for (int i = 0; i < 4; ++i) {
        StreamPin::Delivered frame;
        ASSERT_TRUE(video.Take(frame));
        EXPECT_FALSE(frame.discard);
        ExpectLinesFrame(frame);
    }
    StopAndRelease(0, 1, {STREAM_SLOT_VIDEO});
}

// Audio runs on interface 2, pipe 0; the pin's 1,920-byte buffers come with a 1,920-byte carry
// buffer.
TEST_F(StreamEndpointTest, AudioPinReceivesTheStreamWithoutTheStartMarker) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    // The lock count starts at 0, and after one start-run-stop cycle it must be exactly 1.
    device->CustomAnalogVideoLockCountProperty = 0;
    StreamPin audio(1920, 4, 1920);
    ASSERT_EQ(RegisterStreamSlot(device.get(), 2, 0, STREAM_SLOT_AUDIO, audio.Registration(DemultiplexAudio)),
              STATUS_SUCCESS);
    ASSERT_EQ(StartStreamSlot(device.get(), 2, 0, STREAM_SLOT_AUDIO), STATUS_SUCCESS);
    RunStreamSlot(device.get(), 2, 0, STREAM_SLOT_AUDIO);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        StreamPin::Delivered unit;
        ASSERT_TRUE(audio.Take(unit));
        EXPECT_FALSE(unit.discard);
        stream.insert(stream.end(), unit.bytes.begin(), unit.bytes.end());
    }
    StopAndRelease(2, 0, {STREAM_SLOT_AUDIO});
    EXPECT_EQ(device->CustomAnalogVideoLockCountProperty, 1u);
    // The delivered stream must not begin with the two 0xFF bytes that ExpectAudioStream treats as
    // the start marker.
    EXPECT_FALSE(stream[0] == 0xFF && stream[1] == 0xFF);
    const std::vector<kv::emu::TransferRecord> transfers = emulator->Trace().Transfers();
    // Audio transfers carry 10 packets each on endpoint 0x83, matching StreamGeometry's
    // isochronous case for interface 2, pipe 0.
    EXPECT_GE(std::count_if(transfers.begin(), transfers.end(),
                            [](const kv::emu::TransferRecord& r) {
                                return r.isochronous && r.endpoint == 0x83 && r.packets == 10 &&
                                       r.status == 0;
                            }),
              4);
}

TEST_F(StreamEndpointTest, StoppingOneOfTwoSlotsKeepsTheTransfersForTheOther) {
    PlugBoard();
    PowerOn(/*vbi=*/true);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 3);
    StreamPin vbi(kVbiBytes, 4);
    StartVideo(video, &vbi);
    StreamPin::Delivered unit;
    ASSERT_TRUE(vbi.Take(unit));
    // Stopping and then releasing only the VBI slot leaves all four transfers running for video;
    // the count drops to 0 only once video is stopped too.
    StopStreamSlot(device.get(), 0, 1, STREAM_SLOT_VBI);
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 4);
    for (int i = 0; i < 2; ++i) {
        StreamPin::Delivered frame;
        ASSERT_TRUE(video.Take(frame));
        ExpectLinesFrame(frame);
    }
    ReleaseStreamSlot(device.get(), 0, 1, STREAM_SLOT_VBI);
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 4);
    StopAndRelease(0, 1, {STREAM_SLOT_VIDEO});
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 0);
}

TEST_F(StreamEndpointTest, StopWaitsForEveryTransferAndFreesWhatStartAllocated) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    const SIZE_T before = kv::pool::OutstandingBlocks(DRIVER_POOL_TAG);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 2);
    StartVideo(video, nullptr);
    // Starting the slot takes blocks from the driver's pool; by the end, every one must be freed.
    EXPECT_GT(kv::pool::OutstandingBlocks(DRIVER_POOL_TAG), before);
    StreamPin::Delivered frame;
    ASSERT_TRUE(video.Take(frame));
    StopStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO);
    // Stop alone ends every transfer, but the slot stays registered, so it can be started and run
    // again without registering anew.
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 0);
    // Started again, the ring runs as before.
    ASSERT_EQ(StartStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO), STATUS_SUCCESS);
    RunStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO);
    ASSERT_TRUE(video.Take(frame));
    StopAndRelease(0, 1, {STREAM_SLOT_VIDEO});
    EXPECT_EQ(kv::pool::OutstandingBlocks(DRIVER_POOL_TAG), before);
    // Once the last slot is released, the pipe's endpoint object is gone and interface 0 is back
    // at alternate setting 0.
    EXPECT_EQ(device->m_pStreamEndpoints[0][1], nullptr);
    EXPECT_EQ(device->m_pUsbInterfaces[0]->AlternateSetting, 0);
}

TEST_F(StreamEndpointTest, AFailedAllocationAtStartLeavesNothingBehind) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    const SIZE_T before = kv::pool::OutstandingBlocks(DRIVER_POOL_TAG);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 2);
    video.Assembly().nOutputWidth = 720;
    video.Assembly().nFrameSize = kFrameBytes;
    ASSERT_EQ(RegisterStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO, video.Registration(DemultiplexVideo)),
              STATUS_SUCCESS);
    // Armed with 5, the pool fails an allocation inside StartStreamSlot; it is reset to 0 right
    // after the call.
    kv::pool::FailNthAllocation(5);
    EXPECT_EQ(StartStreamSlot(device.get(), 0, 1, STREAM_SLOT_VIDEO), STATUS_UNSUCCESSFUL);
    kv::pool::FailNthAllocation(0);
    // A failed start leaves no transfer pending, and after release the pool count is back at its
    // baseline.
    EXPECT_EQ(PendingStreamTransfers(device.get(), 0, 1), 0);
    StopAndRelease(0, 1, {STREAM_SLOT_VIDEO});
    EXPECT_EQ(kv::pool::OutstandingBlocks(DRIVER_POOL_TAG), before);
}

TEST_F(StreamEndpointTest, RemovalMidStreamEndsEveryTransferWithoutAHang) {
    // The "unplug-after=0" fault removes the device while streaming; the transfers must end
    // without a stop, and WaitFor only guards against a hang of 60 s.
    PlugBoard({}, {"unplug-after=0"});
    PowerOn(/*vbi=*/false);
    StreamPin video(VIDEO_BUFFER_HEADER + kFrameBytes, 2);
    StartVideo(video, nullptr);
    ASSERT_TRUE(WaitFor([&] { return PendingStreamTransfers(device.get(), 0, 1) == 0; }));
    StopAndRelease(0, 1, {STREAM_SLOT_VIDEO});
    EXPECT_EQ(device->m_pStreamEndpoints[0][1], nullptr);
}

// No PowerOn runs here: start and stop on a pipe with no registered slot do nothing and succeed,
// and so does release on interface 3, pipe 7.
TEST_F(StreamEndpointTest, UnregisteredPipesAreNoOpsAndRegistrationChecksThePipe) {
    PlugBoard();
    StreamPin video(64, 1);
    EXPECT_EQ(StartStreamSlot(device.get(), 0, 1, 0), STATUS_SUCCESS);
    StopStreamSlot(device.get(), 0, 1, 0);
    EXPECT_EQ(ReleaseStreamSlot(device.get(), 3, 7, 0), STATUS_SUCCESS);
    // Registration checks in order: interface 9 gives STATUS_INSUFFICIENT_RESOURCES, pipe 7 gives
    // STATUS_UNSUCCESSFUL, and slot 40 gives STATUS_INVALID_PARAMETER.
    EXPECT_EQ(RegisterStreamSlot(device.get(), 9, 0, 0, video.Registration(DemultiplexVideo)),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(RegisterStreamSlot(device.get(), 0, 7, 0, video.Registration(DemultiplexVideo)),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RegisterStreamSlot(device.get(), 0, 1, 40, video.Registration(DemultiplexVideo)),
              STATUS_INVALID_PARAMETER);
}

TEST(StreamGeometry, TransfersAndPacketsPerPipe) {
    struct Case {
        ULONG interfaceIndex, pipeIndex;
        USBD_PIPE_TYPE type;
        ULONG transfers, packets;
    };
    // Isochronous pipes get 4 transfers and other types 8. Interface 2, pipe 0 always gets 10
    // packets; interface 0, pipe 1 gets 256 isochronous or 128 bulk.
    const Case cases[] = {
        {2, 0, UsbdPipeTypeIsochronous, 4, 10},  {2, 0, UsbdPipeTypeBulk, 8, 10},
        {0, 1, UsbdPipeTypeIsochronous, 4, 256}, {0, 1, UsbdPipeTypeBulk, 8, 128},
        {3, 0, UsbdPipeTypeInterrupt, 8, 128},
    };
    for (const Case& c : cases) {
        const STREAM_GEOMETRY geometry = StreamGeometry(c.interfaceIndex, c.pipeIndex, c.type);
        EXPECT_EQ(geometry.nTransfers, c.transfers);
        EXPECT_EQ(geometry.nPackets, c.packets);
    }
}

}  // namespace
}  // namespace kv::usb::test
