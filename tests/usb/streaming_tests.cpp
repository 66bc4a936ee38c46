// Streaming transfers through the USB stack against the emulated device: rings of isochronous and
// bulk transfers kept in flight as a minidriver keeps them, checked to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "emulator/signal/AudioTone.h"
#include "emulator/signal/VbiLines.h"
#include "tests/usb/stream_fixture.h"

namespace kv::usb::test {
namespace {

// True only when at least one IRQL was recorded and every recorded one is DISPATCH_LEVEL, so an
// empty record fails instead of passing vacuously.
bool AllAtDispatchLevel(const std::vector<KIRQL>& irqls) {
    return !irqls.empty() &&
           std::all_of(irqls.begin(), irqls.end(), [](KIRQL irql) { return irql == DISPATCH_LEVEL; });
}

TEST_F(StreamingTest, RingsCarryFieldsWithVbiAndAudioToTheByte) {
    PlugBoard();
    PowerOn(/*vbi=*/true);
    FieldCollector fields;
    AudioCollector audio(8);
    std::vector<ULONG> videoStarts;
    std::mutex startsLock;
    // Packet index 0 marks the first packet of a transfer, so exactly one start frame per
    // completed transfer is recorded before the packet goes on to the field collector.
    StreamRing video(pdo, Pipe(0, 1), 4, 256, [&](const StreamRing::Packet& packet) {
        if (packet.index == 0) {
            std::lock_guard lock(startsLock);
            videoStarts.push_back(packet.startFrame);
        }
        fields(packet);
    });
    StreamRing sound(pdo, Pipe(2, 0), 4, 10, std::ref(audio));
    video.Start();
    sound.Start();
    ASSERT_TRUE(WaitFor([&] {
        // Waiting for eight video completions means at least four transfers were re-submitted from
        // the completion routine, which the start-frame check below needs.
        return fields.CountOfSize(kFieldWithVbi) >= 6 && audio.Count() >= 200 && video.Completions() >= 8;
    }));
    // While streaming, all four transfers of each ring are queued at once, so re-submission keeps
    // the ring full.
    EXPECT_EQ(video.Pending(), 4);
    EXPECT_EQ(sound.Pending(), 4);
    video.Stop();
    sound.Stop();

    std::set<unsigned> framesSeen;
    for (const FieldCollector::Field& field : fields.Fields()) {
        if (field.bytes.size() != kFieldWithVbi) {
            continue;  // the field the ring started in the middle of
        }
        unsigned frame = 0;
        EXPECT_EQ(CheckLinesField(field, kVbiLines, frame), "");
        framesSeen.insert(frame);
        const std::span<const std::uint8_t> cgmsLine(field.bytes.data() + 10 * kLineBytes, kLineBytes);
        EXPECT_EQ(kv::emu::DecodeCgmsLine(cgmsLine), kv::emu::CgmsWord(false, 0));
        if ((field.header & kv::emu::kSecondFieldBit) == 0) {
            const std::span<const std::uint8_t> captionLine(field.bytes.data() + 11 * kLineBytes, kLineBytes);
            EXPECT_EQ(kv::emu::DecodeCaptionLine(captionLine),
                      kv::emu::CaptionBytes(kv::emu::kDefaultCaptionText, frame));
        }
    }
    EXPECT_GE(framesSeen.size(), 3u);
    ExpectAudioStream(audio.Packets(), /*marker=*/true);
    // No packet may carry more than the pipe's maximum packet size.
    EXPECT_LE(fields.LargestPacket(), Pipe(0, 1).MaximumPacketSize);

    // Once the ring is full, each transfer starts where the one before it ended: re-submission from
    // the completion routine never leaves the pipe idle. (The first four may be apart by however
    // long the submitting thread took to send them.)
    std::lock_guard lock(startsLock);
    // Six starts give at least two transfers (indices 4 and 5) that were re-submitted, not sent by
    // the starting thread.
    ASSERT_GE(videoStarts.size(), 6u);
    for (std::size_t i = 4; i < videoStarts.size(); ++i) {
        // 256 packets at eight microframes per frame span 32 frames, so the next transfer's start
        // frame is exactly 32 past the one before.
        EXPECT_EQ(videoStarts[i], videoStarts[i - 1] + 32) << "transfer " << i;
    }
    EXPECT_TRUE(AllAtDispatchLevel(video.Irqls()));
    const std::vector<NTSTATUS> ended = video.TerminalStatuses();
    EXPECT_EQ(ended, std::vector<NTSTATUS>(4, STATUS_CANCELLED));

    // The trace shows the rings at work as a USB monitor would.
    const std::vector<kv::emu::TransferRecord> transfers = emulator->Trace().Transfers();
    // Counts successful isochronous transfers in the trace on one endpoint with one packet count,
    // so the video ring (256 packets) and the sound ring (10 packets) can be told apart.
    const auto isoc = [&](std::uint8_t endpoint, std::uint32_t packets) {
        return std::count_if(transfers.begin(), transfers.end(), [&](const kv::emu::TransferRecord& r) {
            return r.isochronous && r.endpoint == endpoint && r.packets == packets && r.status == 0;
        });
    };
    EXPECT_GE(isoc(0x82, 256), 4);
    EXPECT_GE(isoc(0x83, 10), 4);
    // An isochronous record prints endpoint, packet count, byte count and status as eight hex
    // digits; a bulk record leaves out the packet count.
    EXPECT_EQ(kv::emu::FormatTransferRecord({true, 0x82, 256, 700000, 0}), "ISOC 82 256 700000 00000000");
    EXPECT_EQ(kv::emu::FormatTransferRecord({false, 0x84, 0, 4, 0xC0000004}), "BULK 84 4 C0000004");
}

TEST_F(StreamingTest, WithoutSignalTheDecoderFreeRunsBlackFields) {
    PlugBoard();
    // Clearing input 0 leaves the decoder with no signal.
    board->Signal()->SetInput(0, std::nullopt);
    PowerOn(/*vbi=*/false);
    FieldCollector fields;
    StreamRing video(pdo, Pipe(0, 1), 4, 256, std::ref(fields));
    video.Start();
    const std::size_t size = kLineBytes * kActiveLines;
    ASSERT_TRUE(WaitFor([&] { return fields.CountOfSize(size) >= 4; }));
    video.Stop();
    std::vector<FieldCollector::Field> received = fields.Fields();
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i].bytes.size() != size) {
            continue;
        }
        // Bytes 0, 1 and 3 of every four-byte group must be 16, 128 and 128; byte 2 is not
        // checked.
        for (std::size_t x = 0; x < size; x += 4) {
            ASSERT_EQ(received[i].bytes[x], 16);
            ASSERT_EQ(received[i].bytes[x + 1], 128);
            ASSERT_EQ(received[i].bytes[x + 3], 128);
        }
        // One field after the other at the standard's rate: no field number is skipped.
        if (i > 0 && received[i - 1].bytes.size() == size) {
            // Field numbers are compared as uint8_t, so a wrap from 255 to 0 still counts as
            // consecutive.
            EXPECT_EQ(static_cast<std::uint8_t>(received[i - 1].number + 1), received[i].number);
        }
    }
}

TEST_F(StreamingTest, CancelCompletesEveryQueuedTransferOnTheCompletionThread) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    StreamRing video(pdo, Pipe(0, 1), 4, 256, [](const StreamRing::Packet&) {});
    video.Start();
    // Stopping straight after starting cancels all four transfers, possibly before any has run.
    video.Stop();
    EXPECT_EQ(video.Pending(), 0);
    EXPECT_EQ(video.TerminalStatuses(), std::vector<NTSTATUS>(4, STATUS_CANCELLED));
    EXPECT_TRUE(AllAtDispatchLevel(video.Irqls()));
}

TEST_F(StreamingTest, RemovalEndsEveryTransferWithoutAHang) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    FieldCollector fields;
    StreamRing video(pdo, Pipe(0, 1), 4, 256, std::ref(fields));
    AudioCollector audio(8);
    StreamRing sound(pdo, Pipe(2, 0), 4, 10, std::ref(audio));
    video.Start();
    sound.Start();
    ASSERT_TRUE(WaitFor([&] { return video.Completions() >= 2 && sound.Completions() >= 2; }));
    Unplug();
    // After the unplug no stop is called: the ring must end by itself, each transfer with
    // STATUS_DEVICE_NOT_CONNECTED.
    video.WaitAllEnded();
    sound.WaitAllEnded();
    EXPECT_EQ(video.TerminalStatuses(), std::vector<NTSTATUS>(4, STATUS_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(sound.TerminalStatuses(), std::vector<NTSTATUS>(4, STATUS_DEVICE_NOT_CONNECTED));
}

TEST_F(StreamingTest, SurpriseRemovalMidStreamEndsTransfersAndRequests) {
    PlugBoard({}, {"unplug-after=0"});
    PowerOn(/*vbi=*/false);
    StreamRing video(pdo, Pipe(0, 1), 4, 256, [](const StreamRing::Packet&) {});
    video.Start();
    // The device drops off once streaming begins, so the ring ends without Stop.
    video.WaitAllEnded();
    EXPECT_EQ(video.TerminalStatuses(), std::vector<NTSTATUS>(4, STATUS_DEVICE_NOT_CONNECTED));
    // A register read after the removal still returns, with 0xFF, rather than hanging.
    EXPECT_EQ(ReadRegister(device.get(), 0x100), 0xFF);
}

TEST_F(StreamingTest, AStalledPipeKeepsTheRingGoingUntilItIsReset) {
    PlugBoard({}, {"stall-after=2"});
    PowerOn(/*vbi=*/false);
    StreamRing video(pdo, Pipe(0, 1), 4, 256, [](const StreamRing::Packet&) {});
    video.Start();
    auto count = [&](NTSTATUS wanted) {
        const std::vector<NTSTATUS> statuses = video.Statuses();
        return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), wanted));
    };
    // After the stall, the ring keeps re-submitting and every completion fails with
    // STATUS_DEVICE_DATA_ERROR; eight of them means each of the four transfers has failed at least
    // twice.
    ASSERT_TRUE(WaitFor([&] { return count(STATUS_DEVICE_DATA_ERROR) >= 8; }));
    // Exactly the two transfers before the stall succeeded.
    EXPECT_EQ(count(STATUS_SUCCESS), 2u);
    EXPECT_EQ(video.Pending(), 4);
    ASSERT_EQ(ResetPipe(device.get(), 0, 1), STATUS_SUCCESS);
    // Once the pipe is reset, transfers succeed again; four in all is the two from before plus two
    // more.
    ASSERT_TRUE(WaitFor([&] { return count(STATUS_SUCCESS) >= 4; }));
    video.Stop();
    const std::vector<kv::emu::TransferRecord> transfers = emulator->Trace().Transfers();
    EXPECT_TRUE(std::any_of(transfers.begin(), transfers.end(), [](const kv::emu::TransferRecord& r) {
        return r.endpoint == 0x82 && r.status == static_cast<std::uint32_t>(USBD_STATUS_STALL_PID);
    }));
}

TEST_F(StreamingTest, APacketNeverExceedsTheEndpointsBytesPerMicroframe) {
    PlugBoard();
    PowerOn(/*vbi=*/false, /*videoSetting=*/1);
    // Video setting 1 offers 512-byte packets on the video pipe.
    ASSERT_EQ(Pipe(0, 1).MaximumPacketSize, 512);
    FieldCollector fields;
    StreamRing video(pdo, Pipe(0, 1), 4, 256, std::ref(fields));
    video.Start();
    ASSERT_TRUE(WaitFor([&] { return video.Completions() >= 8; }));
    video.Stop();
    EXPECT_EQ(fields.LargestPacket(), 512u);
    // 512-byte packets cannot carry a 240-line field in its time: the bridge loses its tail and
    // its marker, so no field ever completes.
    EXPECT_EQ(fields.Count(), 0u);
}

TEST_F(StreamingTest, PacketsNobodyAskedForAreLost) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    AudioCollector first(8);
    {
        StreamRing once(pdo, Pipe(2, 0), 1, 10, std::ref(first));
        once.Start();
        ASSERT_TRUE(WaitFor([&] { return once.Completions() >= 1; }));
        once.Stop();
    }
    // Half a million 100 ns units of platform clock.
    kv::clock::Sleep100ns(500'000);  // 50 ms of bus time with no transfer on the pipe
    AudioCollector second(8);
    StreamRing again(pdo, Pipe(2, 0), 1, 10, std::ref(second));
    again.Start();
    ASSERT_TRUE(WaitFor([&] { return again.Completions() >= 1; }));
    again.Stop();
    std::vector<AudioCollector::Packet> all = first.Packets();
    const std::vector<AudioCollector::Packet> later = second.Packets();
    // Eight microframes per millisecond: the second ring's first packet lies at least 400
    // microframes, the 50 ms gap, after the first ring's last.
    ASSERT_GE(later.front().microframe, all.back().microframe + 8 * 50);
    all.insert(all.end(), later.begin(), later.end());
    // The later transfer carries the stream of its own time, not what the pipe missed.
    ExpectAudioStream(all, /*marker=*/true);
}

TEST_F(StreamingTest, AHostThreadHeldUpLongCatchesUpWithoutLosingBusTime) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    std::vector<ULONG> starts;
    std::mutex startsLock;
    bool held = false;
    StreamRing video(pdo, Pipe(0, 1), 4, 256, [&](const StreamRing::Packet& packet) {
        // Only the first packet of each transfer counts; the rest are ignored.
        if (packet.index != 0) {
            return;
        }
        std::lock_guard lock(startsLock);
        starts.push_back(packet.startFrame);
        // The hold comes once, at the sixth transfer, so that later transfers queue up behind it.
        if (starts.size() == 6 && !held) {
            // The completion routine runs on the controller's thread: keep it busy for well over
            // a second of bus time, as a loaded machine may.
            held = true;
            // 12'000'000 units of 100 ns is 1.2 seconds of platform time, slept away in 10 ms
            // steps.
            const LONGLONG until = kv::clock::Now100ns() + 12'000'000;
            while (kv::clock::Now100ns() < until) {
                kv::clock::Sleep100ns(100'000);
            }
        }
    });
    video.Start();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(startsLock);
        return starts.size() >= 12;
    }));
    video.Stop();
    // The queued transfers take the bus time the thread missed, in order: each still starts
    // where the one before it ended (up to the stop, which cancels some on the way).
    std::lock_guard lock(startsLock);
    // Indices 4 to 11 exist because the wait asked for twelve starts; all must be 32 frames apart
    // even across the hold.
    for (std::size_t i = 4; i < 12; ++i) {
        EXPECT_EQ(starts[i], starts[i - 1] + 32) << "transfer " << i;
    }
}

TEST_F(StreamingTest, BadTransferRequestsAreRefusedBeforeTheyQueue) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    const USBD_PIPE_INFORMATION video = Pipe(0, 1);
    const USBD_PIPE_INFORMATION bulk = Pipe(3, 0);
    // Four packets of 3072 bytes each, so a valid offset runs from 0 to 9216.
    std::vector<std::uint8_t> buffer(4 * 3072);
    struct Case {
        const char* name;
        std::function<void(_URB_ISOCH_TRANSFER&)> spoil;
    };
    // Each case changes one field of an otherwise valid request.
    const Case cases[] = {
        {"no packets", [](_URB_ISOCH_TRANSFER& r) { r.NumberOfPackets = 0; }},
        {"too many packets", [](_URB_ISOCH_TRANSFER& r) { r.NumberOfPackets = 5000; }},
        {"offsets fall", [](_URB_ISOCH_TRANSFER& r) { r.IsoPacket[2].Offset = 0; }},
        {"offset past the buffer", [](_URB_ISOCH_TRANSFER& r) { r.IsoPacket[3].Offset = 4 * 3072; }},
        {"URB shorter than its packets", [](_URB_ISOCH_TRANSFER& r) { r.Hdr.Length = 152; }},
        {"OUT transfer", [](_URB_ISOCH_TRANSFER& r) { r.TransferFlags = USBD_START_ISO_TRANSFER_ASAP; }},
        {"no buffer", [](_URB_ISOCH_TRANSFER& r) { r.TransferBuffer = nullptr; }},
        {"bulk pipe", [&](_URB_ISOCH_TRANSFER& r) { r.PipeHandle = bulk.PipeHandle; }},
        {"unknown pipe", [](_URB_ISOCH_TRANSFER& r) { r.PipeHandle = reinterpret_cast<PVOID>(0x7777); }},
    };
    for (const Case& c : cases) {
        // Four URBs of storage give the four packet descriptors room past the end of the first
        // URB.
        std::vector<URB> storage(4);
        _URB_ISOCH_TRANSFER& request = storage[0].UrbIsochronousTransfer;
        // The header length covers exactly four packet descriptors; the "URB shorter" case sets it
        // lower.
        request.Hdr.Length =
            offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + 4 * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
        request.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        request.PipeHandle = video.PipeHandle;
        request.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;
        request.TransferBuffer = buffer.data();
        request.TransferBufferLength = static_cast<ULONG>(buffer.size());
        request.NumberOfPackets = 4;
        for (ULONG i = 0; i < 4; ++i) {
            request.IsoPacket[i].Offset = i * 3072;
        }
        c.spoil(request);
        DirectRequest direct(pdo);
        // A refused request comes back at once with STATUS_INVALID_PARAMETER and its IRP already
        // completed, never pending.
        EXPECT_EQ(direct.SubmitUrb(storage.data()), STATUS_INVALID_PARAMETER) << c.name;
        EXPECT_TRUE(direct.Completed()) << c.name;
    }
}

}  // namespace
}  // namespace kv::usb::test
