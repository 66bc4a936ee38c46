// The emulated device with its board, started through the driver's USB start, its bridge set as
// the hardware sequences leave it for a 720 x 480 capture, and what the streams deliver: fields
// assembled from the video packets and the audio packets by the time they were sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "driver/usb/RegisterAccess.h"
#include "emulator/board/Board.h"
#include "emulator/stream/AudioPacer.h"
#include "emulator/stream/VideoPacer.h"
#include "tests/usb/stream_ring.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {

// Assembles fields from video packets the way a demultiplexer does: payloads after the 4-byte
// header up to a marker; a 0-byte, short or odd packet is ignored; nothing before the first marker.
// Counts every field by size and keeps the first `keep` of them.
class FieldCollector {
  public:
    explicit FieldCollector(std::size_t keep = 16) : m_keep(keep) {}

    void operator()(const StreamRing::Packet& packet) {
        std::lock_guard lock(m_lock);
        m_largestPacket = std::max(m_largestPacket, packet.bytes.size());
        if (packet.bytes.size() < kv::emu::kPacketHeaderBytes || packet.bytes.size() % 2 != 0) {
            m_ignored += packet.bytes.empty() ? 0 : 1;
            return;
        }
        if ((packet.bytes[0] & kv::emu::kMarkerBit) != 0) {
            if (m_synced) {
                ++m_sizes[m_current.size()];
                ++m_count;
                if (m_fields.size() < m_keep) {
                    m_fields.push_back({packet.bytes[0], packet.bytes[1], std::move(m_current)});
                }
            }
            m_synced = true;
            m_current.clear();
            return;
        }
        if (m_synced) {
            m_current.insert(m_current.end(), packet.bytes.begin() + kv::emu::kPacketHeaderBytes,
                             packet.bytes.end());
        }
    }

    struct Field {
        std::uint8_t header;
        std::uint8_t number;  // the field number's low byte
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Field> Fields() const {
        std::lock_guard lock(m_lock);
        return m_fields;
    }
    std::size_t CountOfSize(std::size_t size) const {
        std::lock_guard lock(m_lock);
        return static_cast<std::size_t>(std::count_if(
            m_fields.begin(), m_fields.end(), [&](const Field& f) { return f.bytes.size() == size; }));
    }
    std::size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_fields.size();
    }
    unsigned Ignored() const {
        std::lock_guard lock(m_lock);
        return m_ignored;
    }
    std::size_t LargestPacket() const {
        std::lock_guard lock(m_lock);
        return m_largestPacket;
    }

  private:
    std::size_t m_keep;
    mutable std::mutex m_lock;
    bool m_synced = false;
    std::vector<std::uint8_t> m_current;
    std::vector<Field> m_fields;
    std::map<std::size_t, std::size_t> m_sizes;
    std::size_t m_count = 0;
    unsigned m_ignored = 0;
    std::size_t m_largestPacket = 0;
};

// Keeps every audio packet with the bus frame it was sent in.
class AudioCollector {
  public:
    struct Packet {
        std::uint64_t microframe;
        std::vector<std::uint8_t> bytes;
    };
    explicit AudioCollector(unsigned interval) : m_interval(interval) {}

    void operator()(const StreamRing::Packet& packet) {
        std::lock_guard lock(m_lock);
        m_packets.push_back({std::uint64_t{packet.startFrame} * 8 + std::uint64_t{packet.index} * m_interval,
                             {packet.bytes.begin(), packet.bytes.end()}});
    }
    std::vector<Packet> Packets() const {
        std::lock_guard lock(m_lock);
        return m_packets;
    }
    std::size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_packets.size();
    }

  private:
    unsigned m_interval;
    mutable std::mutex m_lock;
    std::vector<Packet> m_packets;
};

class StreamingTest : public UsbStackTest {
  protected:
    static constexpr std::size_t kLineBytes = 1440;
    static constexpr std::size_t kVbiLines = 12;
    static constexpr std::size_t kActiveLines = 240;
    static constexpr std::size_t kFieldWithVbi = kLineBytes * (kVbiLines + kActiveLines);

    void PlugBoard(kv::emu::DeviceConfig config = {}, const std::vector<std::string>& faults = {}) {
        Plug(std::move(config));
        board = kv::emu::AttachBoard(*emulator);
        for (const std::string& fault : faults) {
            std::string error;
            ASSERT_TRUE(emulator->InjectFault(fault, error)) << error;
        }
        ASSERT_EQ(Start(), STATUS_SUCCESS);
    }

    // Bandwidth on the video and audio interfaces, the 720-byte-pair window of NTSC (with the
    // VBI lines when asked), analog power-on and capture on, as the driver programs them.
    void PowerOn(bool vbi, signed char videoSetting = 5) {
        ASSERT_EQ(SelectAlternateSetting(device.get(), 0, videoSetting), STATUS_SUCCESS);
        ASSERT_EQ(SelectAlternateSetting(device.get(), 2, 1), STATUS_SUCCESS);
        const std::uint16_t top = vbi ? 9 : 3;
        const std::uint16_t bottom = vbi ? 261 : 243;
        const std::pair<USHORT, UCHAR> writes[] = {
            {0x110, 3},
            {0x111, 0},
            {0x112, static_cast<UCHAR>(top)},
            {0x113, 0},
            {0x114, 0xA3},
            {0x115, 0x05},
            {0x116, static_cast<UCHAR>(bottom & 0xFF)},
            {0x117, static_cast<UCHAR>(bottom >> 8)},
            {0x103, vbi ? UCHAR{1} : UCHAR{0}},
            {0x000, 0x20},
            {0x100, 0xB3},
        };
        for (const auto& [reg, value] : writes) {
            ASSERT_TRUE(WriteRegister(device.get(), reg, value)) << std::hex << reg;
        }
        // Streams run on real bus time from here on.
        kv::clock::SetSpeed(1.0);
    }

    USBD_PIPE_INFORMATION Pipe(ULONG interfaceIndex, ULONG pipeIndex) const {
        return device->m_pUsbInterfaces[interfaceIndex]->Pipes[pipeIndex];
    }

    // Waits until `done` holds; a hang guard, not a time limit on the behaviour.
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 60000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    std::shared_ptr<kv::emu::Board> board;
};

// What is wrong with a field of the `lines` pattern with VBI lines first, or empty when nothing;
// `frame` receives n mod 224 from the chroma.
inline std::string CheckLinesField(const FieldCollector::Field& field, std::size_t vbiLines,
                                   unsigned& frame) {
    const std::size_t lineBytes = 1440;
    const unsigned parity = (field.header & kv::emu::kSecondFieldBit) != 0 ? 1 : 0;
    const std::uint8_t* active = field.bytes.data() + vbiLines * lineBytes;
    frame = active[lineBytes + 1] - 16u;
    const std::size_t lines = field.bytes.size() / lineBytes - vbiLines;
    for (std::size_t k = 0; k < lines; ++k) {
        const std::uint8_t* line = active + k * lineBytes;
        const bool white = k == 0 && line[0] == 235 && line[1] == 128 && line[3] == 128;
        const auto y = static_cast<std::uint8_t>(16 + (2 * k + parity) % 220);
        for (std::size_t x = 0; x < lineBytes; x += 4) {
            const bool ok =
                white ? (line[x] == 235 && line[x + 2] == 235 && line[x + 1] == 128 && line[x + 3] == 128)
                      : (line[x] == y && line[x + 2] == y && line[x + 1] == 16 + frame &&
                         line[x + 3] == (parity == 0 ? 64 : 192));
            if (!ok) {
                return "line " + std::to_string(k) + " byte " + std::to_string(x) +
                       " of a field with parity " + std::to_string(parity);
            }
        }
    }
    return {};
}

// The audio stream as the device must have sent it: packets by their bus time, the first one
// starting the stream (with the marker unless `marker` is false).
inline void ExpectAudioStream(const std::vector<AudioCollector::Packet>& packets, bool marker) {
    ASSERT_FALSE(packets.empty());
    const std::uint64_t start = packets.front().microframe;
    if (marker) {
        ASSERT_GE(packets.front().bytes.size(), 2u);
        EXPECT_EQ(packets.front().bytes[0], 0xFF);
        EXPECT_EQ(packets.front().bytes[1], 0xFF);
    }
    for (const AudioCollector::Packet& packet : packets) {
        std::vector<std::uint8_t> expected;
        kv::emu::AudioStreamBytes(start * 6, marker, (packet.microframe - start) / 8 * 192, 192, expected);
        ASSERT_EQ(packet.bytes, expected) << "audio packet at microframe " << packet.microframe;
    }
}

}  // namespace kv::usb::test
