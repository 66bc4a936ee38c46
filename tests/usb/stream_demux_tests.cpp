// The demultiplexers packet by packet: what each kind of packet does to the assembly state, the
// buffers and the per-slot outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/usb/StreamDemux.h"

namespace {

// One video stream (slot 0) and optionally a VBI stream (slot 3) with a buffer each.
class VideoDemuxTest : public ::testing::Test {
  protected:
    // The video buffer holds VIDEO_BUFFER_HEADER plus exactly one frame, so one byte past a frame
    // overflows it. A VBI stream and its buffer are set up only when vbiCapacity is nonzero.
    void SetUpStreams(ULONG width, ULONG frameSize, ULONG vbiCapacity = 0) {
        video.nOutputWidth = width;
        video.nFrameSize = frameSize;
        video.nCapacity = VIDEO_BUFFER_HEADER + frameSize;
        videoBuffer.assign(video.nCapacity, 0);
        // As after the stream's first field boundary.
        video.bFieldAligned = 1;
        vbi.bFieldAligned = 1;
        streams[STREAM_SLOT_VIDEO] = &video;
        buffers[STREAM_SLOT_VIDEO] = videoBuffer.data();
        if (vbiCapacity != 0) {
            vbi.nCapacity = vbiCapacity;
            vbiBuffer.assign(vbiCapacity, 0);
            streams[STREAM_SLOT_VBI] = &vbi;
            buffers[STREAM_SLOT_VBI] = vbiBuffer.data();
        }
    }

    // An empty packet is passed as a null pointer, so the demux never gets a data pointer with a
    // length of 0.
    DEMUX_OUTPUT Feed(const std::vector<std::uint8_t>& packet) {
        DEMUX_OUTPUT output = {};
        DemultiplexVideo(streams, packet.empty() ? nullptr : packet.data(), static_cast<ULONG>(packet.size()),
                         buffers, &output, device.get());
        return output;
    }
    // A first byte of 0 marks plain data. The packet is a 4-byte header plus the payload, and only
    // the payload is stored, so Data(n) adds n to the fill.
    DEMUX_OUTPUT Data(ULONG payload, std::uint8_t fill = 0x55) {
        std::vector<std::uint8_t> packet(4 + payload, fill);
        packet[0] = 0;
        return Feed(packet);
    }
    // Flag 0x80 marks a marker and 0x40 a second field. Header bytes 1, 2, 3 reach the buffer
    // head. The two trailing bytes are never counted in the fill, as the one-field test shows.
    DEMUX_OUTPUT Marker(bool second) {
        return Feed({static_cast<std::uint8_t>(0x80 | (second ? 0x40 : 0)), 1, 2, 3, 9, 9});
    }

    std::unique_ptr<CDevice> device = std::make_unique<CDevice>();
    STREAM_ASSEMBLY video, vbi;
    std::vector<std::uint8_t> videoBuffer, vbiBuffer;
    // Indexed by slot; a null entry means the slot has no stream.
    STREAM_ASSEMBLY* streams[STREAM_SLOTS] = {};
    // Indexed by slot; a null entry means the stream has nowhere to store.
    UCHAR* buffers[STREAM_SLOTS] = {};
};

// Only exact sizes match. For width 720, 720*240*2 = 345600 gives 1 and 720*480*2 = 691200 gives
// 2, while 691202, two bytes over, gives 0. Width 360 matches nothing.
TEST(VideoUnitKind, SizesOfTheWidths) {
    struct Case {
        ULONG width, size, kind;
    };
    const Case cases[] = {
        {720, 691200, 2}, {720, 345600, 1}, {720, 829440, 2}, {640, 614400, 2},
        {640, 307200, 1}, {320, 153600, 1}, {320, 307200, 2}, {352, 202752, 1},
        {160, 76800, 1},  {720, 691202, 0}, {0, 0, 0},        {360, 76800, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoUnitKind(c.width, c.size), c.kind) << c.width << " " << c.size;
    }
}

// Packets shorter than 4 bytes or of odd length leave fill, completion and picture number
// untouched; the 5- and 7-byte packets are odd.
TEST_F(VideoDemuxTest, ShortOddAndEmptyPacketsAreIgnored) {
    SetUpStreams(640, 640 * 240 * 2);
    const std::vector<std::vector<std::uint8_t>> ignored = {
        {}, {0x80, 0, 0}, {0, 1, 2}, {0x80}, {0, 0, 0, 0, 7}, {0x80, 0x40, 0, 0, 1, 2, 3},
    };
    for (const auto& packet : ignored) {
        const DEMUX_OUTPUT output = Feed(packet);
        EXPECT_EQ(output.bComplete[0], 0) << packet.size();
        EXPECT_EQ(video.nFill, 0u) << packet.size();
        EXPECT_EQ(video.llPictureNumber, 0) << packet.size();
    }
    Feed({0, 0, 0, 0});  // a header alone is a packet, with nothing to store
    EXPECT_EQ(video.nFill, 0u);
}

// Two half-frame payloads fill exactly one frame. The next marker completes it at full size with
// picture value 1 and resets the fill.
TEST_F(VideoDemuxTest, OneFieldFramesCompleteAtEveryMarkerAndKeepTheMarkerHeader) {
    const ULONG size = 640 * 240 * 2;
    SetUpStreams(640, size);
    Data(size / 2, 0x11);
    Data(size / 2, 0x22);
    const DEMUX_OUTPUT output = Marker(/*second=*/true);
    EXPECT_EQ(output.bComplete[0], 1);
    EXPECT_EQ(output.bDiscard[0], 0);
    EXPECT_EQ(output.nFilledSize[0], size);
    EXPECT_EQ(output.llPictureValue[0], 1);
    EXPECT_EQ(video.nFill, 0u);
    // The completing marker's header lands in the first four bytes: 0xC0 from 0x80 | 0x40, then 1,
    // 2, 3. Picture data starts at VIDEO_BUFFER_HEADER.
    EXPECT_EQ(std::vector<std::uint8_t>(videoBuffer.begin(), videoBuffer.begin() + 4),
              (std::vector<std::uint8_t>{0xC0, 1, 2, 3}));
    EXPECT_EQ(videoBuffer[VIDEO_BUFFER_HEADER], 0x11);
    EXPECT_EQ(videoBuffer.back(), 0x22);
}

// Traced rule: a marker completes unless it is a first-field marker with no first field pending.
// Markers 2 and 4 open pairs, marker 5 is a first-field marker after an open one, and marker 6
// follows a completion.
TEST_F(VideoDemuxTest, TwoFieldFramesCompleteAtTheSecondFieldOnly) {
    const ULONG size = 720 * 480 * 2;
    SetUpStreams(720, size);
    // Marker headers in arrival order and whether each completes a frame: a stream that starts on
    // a second field completes at once (and is discarded for its size).
    struct Step {
        bool second;
        bool complete;
    };
    const Step steps[] = {{true, true},   {false, false}, {true, true},
                          {false, false}, {false, true},  {true, true}};
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(Marker(step.second).bComplete[0], step.complete ? 1 : 0) << "marker " << index++;
    }
}

TEST_F(VideoDemuxTest, AFrameWhoseSecondFieldMarkerWasLostIsDiscardedAtTheRightSize) {
    const ULONG size = 720 * 480 * 2;
    SetUpStreams(720, size);
    // A first field, the start of its second one, then exactly one field of bus time lost (the
    // second field's tail and marker, the next frame's first field's head): the buffer is full
    // at the next first-field marker but holds two frames.
    Data(size / 2, 0x11);
    // This first-field marker only opens the pair.
    EXPECT_EQ(Marker(false).bComplete[0], 0);
    Data(1000, 0x22);
    Data(size / 2 - 1000, 0x33);
    // The fill is size/2 + 1000 + size/2 - 1000 = size, yet the unit is discarded: the discard
    // comes from the field order, not from the byte count.
    const DEMUX_OUTPUT mixed = Marker(false);
    EXPECT_EQ(mixed.bComplete[0], 1);
    EXPECT_EQ(mixed.bDiscard[0], 1);
    // The stream finds its pairs again: the next second field completes (short, discarded), then
    // a whole frame is good.
    Data(size / 2);
    // Completes with only half a frame stored, so it is discarded for size.
    EXPECT_EQ(Marker(true).bDiscard[0], 1);
    Data(size / 2);
    Marker(false);
    Data(size / 2);
    const DEMUX_OUTPUT good = Marker(true);
    EXPECT_EQ(good.bComplete[0], 1);
    EXPECT_EQ(good.bDiscard[0], 0);
}

// Bytes go in chunks of at most 3000, and each case completes at a first-field marker because
// one-field frames complete at every marker. Only exactly size is kept; 2 under, 2 over or 0 bytes
// are discarded.
TEST_F(VideoDemuxTest, AFrameOfTheWrongSizeIsMarkedForDiscard) {
    const ULONG size = 640 * 240 * 2;
    SetUpStreams(640, size);
    struct Case {
        ULONG bytes;
        UCHAR discard;
    };
    const Case cases[] = {{size, 0}, {size - 2, 1}, {size + 2, 1}, {0, 1}};
    for (const Case& c : cases) {
        ULONG left = c.bytes;
        while (left != 0) {
            const ULONG chunk = std::min<ULONG>(left, 3000);
            Data(chunk);
            left -= chunk;
        }
        const DEMUX_OUTPUT output = Marker(false);
        EXPECT_EQ(output.bComplete[0], 1) << c.bytes;
        EXPECT_EQ(output.bDiscard[0], c.discard) << c.bytes;
    }
}

// At width 720 the first vbiCapacity bytes of every field go to the VBI buffer. The 300-byte
// packet is split across the boundary as 100 and 200.
TEST_F(VideoDemuxTest, VbiTakesTheFirstBytesOfEveryFieldAtWidth720) {
    const ULONG size = 720 * 480 * 2;
    const ULONG vbiCapacity = 1440 * 12;
    SetUpStreams(720, size, vbiCapacity);
    Data(vbiCapacity - 100, 0xAA);
    Data(300, 0xBB);  // 100 bytes end the VBI share, 200 start the picture
    EXPECT_EQ(vbi.nFill, vbiCapacity);
    EXPECT_EQ(video.nFill, 200u);
    EXPECT_EQ(vbiBuffer.back(), 0xBB);
    EXPECT_EQ(videoBuffer[VIDEO_BUFFER_HEADER], 0xBB);
    const DEMUX_OUTPUT first = Marker(false);
    EXPECT_EQ(first.bComplete[STREAM_SLOT_VBI], 1);
    EXPECT_EQ(first.bDiscard[STREAM_SLOT_VBI], 0);
    EXPECT_EQ(first.nFilledSize[STREAM_SLOT_VBI], vbiCapacity);
    Data(100);
    const DEMUX_OUTPUT second = Marker(true);
    // Only 100 bytes reached VBI in the second field. The expected reported size is 100 | 1, that
    // is 101, and the unit is discarded as short with picture value 2.
    EXPECT_EQ(second.nFilledSize[STREAM_SLOT_VBI], 100u | 1u);
    EXPECT_EQ(second.bDiscard[STREAM_SLOT_VBI], 1);
    EXPECT_EQ(second.llPictureValue[STREAM_SLOT_VBI], 2);
}

TEST_F(VideoDemuxTest, UnitsBegunBeforeTheFirstMarkerAreDiscardedEvenAtTheRightSize) {
    const ULONG size = 720 * 240 * 2;  // one field a frame
    const ULONG vbiCapacity = 1440 * 12;
    SetUpStreams(720, size, vbiCapacity);
    video.bFieldAligned = 0;
    vbi.bFieldAligned = 0;
    // A stream that started mid-field sees exactly a unit's worth before its first marker.
    Data(vbiCapacity + size);
    // Even at exactly vbiCapacity + size bytes, both units are discarded because they began before
    // the stream was aligned.
    const DEMUX_OUTPUT first = Marker(false);
    EXPECT_EQ(first.bDiscard[STREAM_SLOT_VIDEO], 1);
    EXPECT_EQ(first.bDiscard[STREAM_SLOT_VBI], 1);
    Data(vbiCapacity + size);
    const DEMUX_OUTPUT second = Marker(true);
    EXPECT_EQ(second.bDiscard[STREAM_SLOT_VIDEO], 0);
    EXPECT_EQ(second.bDiscard[STREAM_SLOT_VBI], 0);
}

// With no VBI buffer, the VBI share is still skipped rather than given to video: of vbiCapacity +
// 40 bytes only 40 reach video, and the VBI unit completes as discarded.
TEST_F(VideoDemuxTest, VbiShareIsDroppedWhenTheVbiPinHasNoBuffer) {
    const ULONG vbiCapacity = 1440 * 12;
    SetUpStreams(720, 720 * 480 * 2, vbiCapacity);
    buffers[STREAM_SLOT_VBI] = nullptr;
    Data(vbiCapacity + 40);
    EXPECT_EQ(video.nFill, 40u);
    EXPECT_EQ(Marker(false).bDiscard[STREAM_SLOT_VBI], 1);
}

// Below width 720 nothing goes to VBI even though a VBI stream is set, so all 1000 bytes reach
// video.
TEST_F(VideoDemuxTest, NoVbiShareBelowWidth720) {
    SetUpStreams(640, 640 * 480 * 2, 1440 * 12);
    Data(1000);
    EXPECT_EQ(video.nFill, 1000u);
    EXPECT_EQ(vbi.nFill, 0u);
}

// Only 10 bytes of room are left, and the 20-byte payload is refused whole: the fill stays at size
// - 10 and discard is set.
TEST_F(VideoDemuxTest, OverflowSetsDiscardAndWritesNothingPastTheBuffer) {
    const ULONG size = 640 * 240 * 2;
    SetUpStreams(640, size);
    Data(size - 10);
    const DEMUX_OUTPUT output = Data(20, 0xEE);
    EXPECT_EQ(output.bDiscard[0], 1);
    EXPECT_EQ(video.nFill, size - 10);
}

// With split mode 4, input 2 and drop count 0, the first two frames are discarded. Every
// completion expects nFilledSize to equal 2, the input property's value, not the bytes fed.
TEST_F(VideoDemuxTest, SplitModeDiscardsTwoFramesAfterASwitchAndReportsTheInput) {
    const ULONG size = 640 * 240 * 2;
    SetUpStreams(640, size);
    device->CustomAnalogVideoSplitProperty = 4;
    device->CustomAnalogVideoInputProperty = 2;
    device->CustomAnalogVideoDropCountProperty = 0;  // an input switch resets it
    const UCHAR expected[] = {1, 1, 0, 0};
    for (UCHAR discard : expected) {
        Data(size);
        const DEMUX_OUTPUT output = Marker(false);
        EXPECT_EQ(output.bDiscard[0], discard);
        EXPECT_EQ(output.nFilledSize[0], 2u);
    }
}

// The buffer is enlarged to fit 720x576. With the patch on, the expected size follows the decoder
// standard, not the 640 width: 0x1 expects 720*480*2 and 0x10 expects 720*576*2. Any other size is
// discarded.
TEST_F(VideoDemuxTest, FlexibleResolutionExpectsFullFramesOfTheStandard) {
    SetUpStreams(640, 640 * 240 * 2);
    videoBuffer.assign(VIDEO_BUFFER_HEADER + 720 * 576 * 2, 0);
    video.nCapacity = static_cast<ULONG>(videoBuffer.size());
    buffers[STREAM_SLOT_VIDEO] = videoBuffer.data();
    device->CustomAnalogVideoFlexibleResolutionPatchProperty = 1;
    struct Case {
        ULONG standard, bytes;
        UCHAR discard;
    };
    const Case cases[] = {
        {0x1, 720 * 480 * 2, 0}, {0x10, 720 * 576 * 2, 0}, {0x1, 640 * 240 * 2, 1}, {0x10, 720 * 480 * 2, 1}};
    for (const Case& c : cases) {
        device->AnalogVideoDecoderStandardProperty = c.standard;
        Marker(false);  // two fields make a frame now
        Data(c.bytes);
        const DEMUX_OUTPUT output = Marker(true);
        EXPECT_EQ(output.bComplete[0], 1) << c.standard;
        EXPECT_EQ(output.bDiscard[0], c.discard) << c.standard << " " << c.bytes;
    }
}

// With slot 0 empty and no current pin, a marker changes nothing. Once m_pCurrentVideoStream is
// set, the demux follows it but has no buffer, so data only sets bPendingDiscard. Fields are
// counted only after m_nAudioBuffersDelivered is nonzero, so the last two markers give 2.
TEST_F(VideoDemuxTest, FallsBackToTheCurrentVideoPinAndCountsFieldsOnceAudioRuns) {
    SetUpStreams(640, 640 * 240 * 2);
    streams[STREAM_SLOT_VIDEO] = nullptr;
    Marker(false);
    EXPECT_EQ(device->m_nVideoFieldCount.load(), 0u);  // no pin at all: ignored
    device->m_pCurrentVideoStream = &video;
    Data(100);
    EXPECT_EQ(video.nFill, 0u);
    EXPECT_EQ(video.bPendingDiscard, 1);  // followed, but with nowhere to store
    Marker(false);
    EXPECT_EQ(video.llPictureNumber, 1);
    EXPECT_EQ(device->m_nVideoFieldCount.load(), 0u);
    device->m_nAudioBuffersDelivered = 1;
    Marker(false);
    Marker(true);
    EXPECT_EQ(device->m_nVideoFieldCount.load(), 2u);
}

// The audio stream (slot 1) with a buffer and a carry buffer.
class AudioDemuxTest : public ::testing::Test {
  protected:
    // Bytes beyond the 400-byte buffer go to the carry buffer and open the next buffer.
    void SetUp() override {
        audio.nCapacity = 400;
        buffer.assign(400, 0);
        carry.assign(400, 0);
        audio.pCarryBuffer = carry.data();
        audio.nCarryCapacity = 400;
        streams[STREAM_SLOT_AUDIO] = &audio;
        buffers[STREAM_SLOT_AUDIO] = buffer.data();
    }
    DEMUX_OUTPUT Feed(const std::vector<std::uint8_t>& packet) {
        DEMUX_OUTPUT output = {};
        DemultiplexAudio(streams, packet.data(), static_cast<ULONG>(packet.size()), buffers, &output,
                         device.get());
        return output;
    }
    // Bytes run first, first+1 and so on, wrapping modulo 256, so each byte's position can be
    // checked across buffers.
    static std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t first) {
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        return bytes;
    }

    std::unique_ptr<CDevice> device = std::make_unique<CDevice>();
    STREAM_ASSEMBLY audio;
    std::vector<std::uint8_t> buffer, carry;
    STREAM_ASSEMBLY* streams[STREAM_SLOTS] = {};
    UCHAR* buffers[STREAM_SLOTS] = {};
};

// Only an exact leading 0xFF 0xFF pair, in the first packet while the lock count is 0, is dropped.
// 0xFF 0x00 keeps all 4 bytes. The lock count becomes 1 either way, so later 0xFF pairs are
// stored.
TEST_F(AudioDemuxTest, StartMarkerIsDroppedOnceAndKeptWhenAbsent) {
    struct Case {
        std::vector<std::uint8_t> first;
        ULONG fill;
        std::uint8_t firstStored;
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 1, 2, 3, 4, 5, 6}, 6, 1},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 1},
        {{0xFF, 0x00, 1, 2}, 4, 0xFF},
    };
    for (const Case& c : cases) {
        // SetUp is re-run for fresh buffers; it does not touch nFill, so that is cleared by hand.
        SetUp();
        audio.nFill = 0;
        device->CustomAnalogVideoLockCountProperty = 0;
        Feed(c.first);
        EXPECT_EQ(audio.nFill, c.fill);
        EXPECT_EQ(buffer[0], c.firstStored);
        EXPECT_EQ(device->CustomAnalogVideoLockCountProperty, 1u);
        Feed({0xFF, 0xFF, 0, 0});  // later packets keep their bytes
        EXPECT_EQ(audio.nFill, c.fill + 4);
    }
}

// Lengths are cut down to a multiple of 4: sizes 0, 1 and 3 store nothing, and 7 stores 4. The
// lock count is already 1, so no start marker is stripped.
TEST_F(AudioDemuxTest, LengthIsCutToWholeSampleFramesAndEmptyPacketsIgnored) {
    device->CustomAnalogVideoLockCountProperty = 1;
    for (std::size_t size : {0, 1, 3}) {
        Feed(std::vector<std::uint8_t>(size, 1));
        EXPECT_EQ(audio.nFill, 0u) << size;
    }
    Feed(std::vector<std::uint8_t>(7, 1));
    EXPECT_EQ(audio.nFill, 4u);
}

TEST_F(AudioDemuxTest, AFullBufferCompletesAndTheRestStartsTheNextOne) {
    device->CustomAnalogVideoLockCountProperty = 1;
    Feed(Counting(192, 0));
    // 192 + 240 = 432 bytes: 208 bring the buffer to 400, and the remaining 32 go to carry.
    const DEMUX_OUTPUT full = Feed(Counting(240, 192));  // 208 fill the buffer, 32 carried
    EXPECT_EQ(full.bComplete[STREAM_SLOT_AUDIO], 1);
    EXPECT_EQ(full.bDiscard[STREAM_SLOT_AUDIO], 0);
    EXPECT_EQ(buffer, Counting(400, 0));
    EXPECT_EQ(audio.nCarryCount, 32u);
    std::vector<std::uint8_t> next(400, 0);
    buffers[STREAM_SLOT_AUDIO] = next.data();
    // The 32 carried bytes are copied into the new buffer first, then 8 new ones, for a fill of
    // 40. The carried bytes continue the count from 400, which wraps to 144 as a byte.
    Feed(Counting(8, 0));
    EXPECT_EQ(audio.nFill, 40u);
    EXPECT_EQ(std::vector<std::uint8_t>(next.begin(), next.begin() + 32),
              Counting(32, static_cast<std::uint8_t>(400)));
}

// 1000 bytes meet a 400-byte buffer and a 16-byte carry. The buffer completes, 16 bytes are
// carried and the rest is lost, so the next unit is marked for discard. carry[16] staying 0 shows
// nothing was written past nCarryCapacity.
TEST_F(AudioDemuxTest, APacketLargerThanBufferAndCarryNeverWritesPastThem) {
    device->CustomAnalogVideoLockCountProperty = 1;
    audio.nCarryCapacity = 16;
    const DEMUX_OUTPUT output = Feed(std::vector<std::uint8_t>(1000, 7));
    EXPECT_EQ(output.bComplete[STREAM_SLOT_AUDIO], 1);
    EXPECT_EQ(audio.nCarryCount, 16u);
    EXPECT_EQ(audio.bPendingDiscard, 1);  // the next buffer lost samples
    EXPECT_EQ(carry[16], 0);
}

// With no buffer, 200 + 200 bytes still reach the 400-byte capacity, so the unit completes but as
// discarded.
TEST_F(AudioDemuxTest, WithoutABufferTheUnitIsDeliveredAsDiscarded) {
    device->CustomAnalogVideoLockCountProperty = 1;
    buffers[STREAM_SLOT_AUDIO] = nullptr;
    Feed(std::vector<std::uint8_t>(200, 1));
    const DEMUX_OUTPUT output = Feed(std::vector<std::uint8_t>(200, 1));
    EXPECT_EQ(output.bComplete[STREAM_SLOT_AUDIO], 1);
    EXPECT_EQ(output.bDiscard[STREAM_SLOT_AUDIO], 1);
}

}  // namespace
