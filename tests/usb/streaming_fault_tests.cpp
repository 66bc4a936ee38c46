// The emulated device's streaming faults end to end: what arrives through the USB stack when the
// device loses, cuts, damages or pads its packets, shortens a field or leaves out the audio
// marker, and video on a bulk pipe.
#include <gtest/gtest.h>

#include "tests/usb/stream_fixture.h"

namespace kv::usb::test {
namespace {

struct FaultCase {
    const char* fault;
    bool damagesFields;  // fields of another size arrive beside the intact ones
    int junk;            // packets a demultiplexer must ignore arrive: 1 always, 0 never, -1 may
    bool audioIntact;    // the audio stream arrives whole; `marker` says whether it starts with one
    bool marker;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.fault;
}

class StreamingFaultTest : public StreamingTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamingFaultTest, IntactFieldsStayExactAndDamageShowsInTheirSize) {
    const FaultCase& c = GetParam();
    PlugBoard({}, {c.fault});
    PowerOn(/*vbi=*/false);
    const std::size_t size = kLineBytes * kActiveLines;
    FieldCollector fields(64);
    AudioCollector audio(8);
    StreamRing video(pdo, Pipe(0, 1), 4, 256, std::ref(fields));
    StreamRing sound(pdo, Pipe(2, 0), 4, 10, std::ref(audio));
    video.Start();
    sound.Start();
    ASSERT_TRUE(WaitFor([&] {
        const bool damaged = fields.Count() > fields.CountOfSize(size);
        return fields.CountOfSize(size) >= 3 && (damaged || !c.damagesFields) && audio.Count() >= 40;
    }));
    video.Stop();
    sound.Stop();
    std::size_t checked = 0;
    for (const FieldCollector::Field& field : fields.Fields()) {
        if (field.bytes.size() == size) {
            unsigned frame = 0;
            EXPECT_EQ(CheckLinesField(field, 0, frame), "");
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
    if (c.junk >= 0) {
        EXPECT_EQ(fields.Ignored() > 0, c.junk == 1);
    }
    if (c.audioIntact) {
        ExpectAudioStream(audio.Packets(), c.marker);
    }
    // Damage never stops the rings: only the stop ended them.
    EXPECT_EQ(video.TerminalStatuses(), std::vector<NTSTATUS>(4, STATUS_CANCELLED));
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamingFaultTest,
                         ::testing::Values(FaultCase{"iso-odd", false, 1, true, true},
                                           FaultCase{"iso-drop=1", true, 0, false, false},
                                           FaultCase{"iso-short=1", true, -1, false, false},
                                           FaultCase{"iso-error=1", true, 0, false, false},
                                           FaultCase{"field-jitter", true, 0, true, true},
                                           FaultCase{"no-audio-marker", false, 0, true, false}));

TEST_F(StreamingTest, ErrorPacketsCarryTheirStatusAndNoData) {
    PlugBoard({}, {"iso-error=100"});
    PowerOn(/*vbi=*/false);
    std::mutex lock;
    std::vector<USBD_STATUS> statuses;
    std::size_t bytes = 0;
    StreamRing video(pdo, Pipe(0, 1), 2, 256, [&](const StreamRing::Packet& packet) {
        std::lock_guard guard(lock);
        statuses.push_back(packet.status);
        bytes += packet.bytes.size();
    });
    video.Start();
    ASSERT_TRUE(WaitFor([&] { return video.Completions() >= 2; }));
    video.Stop();
    // Every packet the device sent was damaged; the intervals it had nothing for are clean.
    std::lock_guard guard(lock);
    EXPECT_EQ(bytes, 0u);
    EXPECT_GT(std::count(statuses.begin(), statuses.end(), USBD_STATUS_CRC), 100);
    // A transfer of which some packets came through is a success with its error count.
    const std::vector<NTSTATUS> completed = video.Statuses();
    EXPECT_TRUE(std::all_of(completed.begin(), completed.end(),
                            [](NTSTATUS s) { return s == STATUS_SUCCESS || s == STATUS_CANCELLED; }));
}

// The video interface of a device whose fastest setting moves the video on a bulk pipe.
kv::emu::DeviceConfig BulkVideo() {
    kv::emu::DeviceConfig config;
    config.interfaces[0].alternates[5].endpoints[1] = kv::emu::EndpointLayout{0x82, 0x02, 512, 0};
    return config;
}

TEST_F(StreamingTest, BulkPipeCarriesOnePacketPerTransfer) {
    PlugBoard(BulkVideo());
    PowerOn(/*vbi=*/true);
    ASSERT_EQ(Pipe(0, 1).PipeType, UsbdPipeTypeBulk);
    FieldCollector fields;
    StreamRing video(pdo, Pipe(0, 1), 8, 128, std::ref(fields));
    video.Start();
    ASSERT_TRUE(WaitFor([&] { return fields.CountOfSize(kFieldWithVbi) >= 3; }));
    video.Stop();
    for (const FieldCollector::Field& field : fields.Fields()) {
        if (field.bytes.size() == kFieldWithVbi) {
            unsigned frame = 0;
            EXPECT_EQ(CheckLinesField(field, kVbiLines, frame), "");
        }
    }
    // 13 packets of 512 bytes a microframe at most: one header and its data, or a marker.
    EXPECT_LE(fields.LargestPacket(), 13u * 512);
    const std::vector<kv::emu::TransferRecord> transfers = emulator->Trace().Transfers();
    EXPECT_TRUE(std::any_of(transfers.begin(), transfers.end(), [](const kv::emu::TransferRecord& r) {
        return !r.isochronous && r.endpoint == 0x82 && r.bytes == 4 && r.status == 0;
    }));
}

TEST_F(StreamingTest, AudioMarkerComesOncePerAnalogPowerOn) {
    PlugBoard();
    PowerOn(/*vbi=*/false);
    auto firstPacket = [&] {
        AudioCollector audio(8);
        StreamRing sound(pdo, Pipe(2, 0), 1, 10, std::ref(audio));
        sound.Start();
        EXPECT_TRUE(WaitFor([&] { return sound.Completions() >= 1; }));
        sound.Stop();
        return audio.Packets().front().bytes;
    };
    const std::vector<std::uint8_t> first = firstPacket();
    EXPECT_EQ(first[0], 0xFF);
    EXPECT_EQ(first[1], 0xFF);
    const std::vector<std::uint8_t> again = firstPacket();
    EXPECT_FALSE(again[0] == 0xFF && again[1] == 0xFF);
    // Power off (bit 5 cleared by the supervision's audio start) and on again: a new marker.
    ASSERT_TRUE(WriteRegister(device.get(), 0x000, 0x00));
    ASSERT_TRUE(WriteRegister(device.get(), 0x000, 0x20));
    const std::vector<std::uint8_t> restarted = firstPacket();
    EXPECT_EQ(restarted[0], 0xFF);
    EXPECT_EQ(restarted[1], 0xFF);
}

}  // namespace
}  // namespace kv::usb::test
