/*
 * Turns one fuzz input into a device configuration, up to three streams and a series of transfers,
 * and feeds each transfer through WalkStreamPackets into the audio or video demultiplexer. The
 * leading bytes pick device flags, the frame geometry, a scale and each slot's stream shape. Each
 * later chunk becomes one URB, with its descriptors or bulk length and then its payload. Packet is
 * the per-packet callback: it hands every active stream's buffer to the demultiplexer, then Check
 * and a frame-size test inspect the assemblies. Run carries the state between them, and its first
 * failure text stops the transfer loop and is returned.
 */
#include "fuzz/streaming/StreamFuzzHarness.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/usb/StreamDemux.h"
#include "driver/usb/StreamEndpoint.h"

namespace kv::fuzz {
namespace {

// Reads the input in order; once it runs out, every read yields 0, so a short input still fills
// every field and the run carries on with zeros.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_offset >= m_size; }
    std::uint8_t Byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    std::uint32_t Word() { return Byte() | (std::uint32_t{Byte()} << 8); }
    // Made of two Word reads, so it takes four bytes, with zeros past the end.
    std::uint32_t Long() { return Word() | (Word() << 16); }
    void Bytes(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = Byte();
        }
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// Both tables are indexed by an input byte modulo their count; each holds 0, which makes the frame
// size 0.
constexpr ULONG WIDTHS[] = {160, 320, 352, 360, 640, 720, 0, 721};
constexpr ULONG HEIGHTS[] = {240, 288, 480, 576, 1, 0};

// A consuming stream with one buffer, re-armed when a unit completes.
struct Stream {
    STREAM_ASSEMBLY assembly;
    // Holds exactly nCapacity bytes; Packet passes its data as the slot's output buffer, or null
    // when the capacity is 0.
    std::vector<std::uint8_t> buffer;
    // Backs pCarryBuffer at exactly nCarryCapacity bytes, so a carry overrun shows up both in
    // Check and to the sanitizer.
    std::vector<std::uint8_t> carry;
    // When false, the stream stays active but Packet hands it a null buffer.
    bool hasBuffer = true;
};

// Shared by RunStreamInput and the Packet callback through the context pointer; failure keeps only
// the first problem found.
struct Run {
    CDevice* device;
    bool audio;
    Stream streams[STREAM_SLOTS];
    // Only slots the input configured are non-null; this array goes straight to the
    // demultiplexers.
    STREAM_ASSEMBLY* active[STREAM_SLOTS] = {};
    std::string failure;
};

// The video buffer holds a header, so its usable fill is the capacity minus VIDEO_BUFFER_HEADER.
// std::min keeps this from wrapping: with a capacity below the header, the limit is 0.
void Check(Run& run, const Stream& stream, ULONG slot) {
    const STREAM_ASSEMBLY& a = stream.assembly;
    const ULONG limit =
        slot == STREAM_SLOT_VIDEO ? a.nCapacity - std::min(a.nCapacity, VIDEO_BUFFER_HEADER) : a.nCapacity;
    if (a.nFill > limit && run.failure.empty()) {
        run.failure = "fill past the buffer on slot " + std::to_string(slot);
    }
    if (a.nCarryCount > a.nCarryCapacity && run.failure.empty()) {
        run.failure = "carry past its buffer";
    }
}

// Runs once for each packet the walk yields. It builds the per-slot buffer array, demultiplexes a
// length-exact copy of the packet and checks every active stream afterwards.
void Packet(PVOID context, const UCHAR* data, ULONG length) {
    Run& run = *static_cast<Run*>(context);
    UCHAR* buffers[STREAM_SLOTS] = {};
    for (ULONG s = 0; s < STREAM_SLOTS; ++s) {
        Stream& stream = run.streams[s];
        if (run.active[s] != nullptr && stream.hasBuffer) {
            buffers[s] = stream.buffer.empty() ? nullptr : stream.buffer.data();
        }
    }
    // The packet in a buffer of exactly its length: any look past it is caught.
    std::vector<std::uint8_t> exact(data, data + length);
    DEMUX_OUTPUT output = {};
    (run.audio ? DemultiplexAudio : DemultiplexVideo)(run.active, exact.empty() ? nullptr : exact.data(),
                                                      length, buffers, &output, run.device);
    for (ULONG s = 0; s < STREAM_SLOTS; ++s) {
        if (run.active[s] != nullptr) {
            Check(run, run.streams[s], s);
        }
        // An undiscarded complete video frame must match nFrameSize. The test is skipped when
        // CustomAnalogVideoSplitProperty is above 1, which flag bit 1 sets to 2.
        if (output.bComplete[s] != 0 && s == STREAM_SLOT_VIDEO && output.bDiscard[s] == 0 &&
            output.nFilledSize[s] != run.streams[s].assembly.nFrameSize &&
            run.device->CustomAnalogVideoSplitProperty <= 1 && run.failure.empty()) {
            run.failure = "a video frame of the wrong size was not discarded";
        }
    }
}

}  // namespace

std::string RunStreamInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    auto device = std::make_unique<CDevice>();
    // Bit 0 picks audio over video demultiplexing, bits 1 to 4 set device properties, and bit 5
    // points the device's current-stream pointers at the assemblies.
    const std::uint8_t flags = in.Byte();
    Run run{device.get(), (flags & 1) != 0, {}, {}, {}};
    device->CustomAnalogVideoSplitProperty = (flags & 2) != 0 ? 2 : 0;
    device->CustomAnalogVideoFlexibleResolutionPatchProperty = (flags & 4) != 0 ? 1 : 0;
    device->CustomAnalogVideoLockCountProperty = (flags & 8) != 0 ? 1 : 0;
    device->m_nAudioBuffersDelivered = (flags & 16) != 0 ? 1 : 0;

    const ULONG width = WIDTHS[in.Byte() % std::size(WIDTHS)];
    const ULONG height = HEIGHTS[in.Byte() % std::size(HEIGHTS)];
    // Small buffers so that short inputs reach completion, overflow and carry.
    const ULONG scale = 1 + in.Byte() % 64;
    const ULONG slots[] = {STREAM_SLOT_VIDEO, STREAM_SLOT_AUDIO, STREAM_SLOT_VBI};
    for (ULONG slot : slots) {
        Stream& stream = run.streams[slot];
        const std::uint8_t shape = in.Byte();
        if ((shape & 1) == 0) {
            continue;  // no stream on this slot
        }
        stream.hasBuffer = (shape & 2) != 0;
        STREAM_ASSEMBLY& a = stream.assembly;
        a.nOutputWidth = width;
        // Scaling shrinks the frame; for example, 640 x 480 x 2 / 4 gives 153600. A width or
        // height of 0 gives 0.
        a.nFrameSize = width * height * 2 / scale;
        // Capacity comes from bits 2 to 7 of the shape. For example, shape 0x0F with scale 4 gives
        // 3 * 16 * 4 = 192. A value of 0 leaves no buffer at all.
        a.nCapacity = (shape >> 2) == 0 ? 0 : (shape >> 2) * 16 * scale;
        if (slot == STREAM_SLOT_VIDEO) {
            a.nCapacity += VIDEO_BUFFER_HEADER;
        }
        // The Word is read only when the selector byte is odd, so this choice shifts where every
        // later field falls in the input.
        a.nFill = in.Byte() % 2 == 0 ? 0 : in.Word();  // a broken state left by someone else
        const ULONG header = slot == STREAM_SLOT_VIDEO ? VIDEO_BUFFER_HEADER : 0;
        // An injected fill larger than the usable space resets to 0, so any overrun Check reports
        // comes from the demultiplexer.
        if (a.nFill > a.nCapacity - header) {
            a.nFill = 0;
        }
        a.bFieldAligned = shape >> 7;
        stream.buffer.assign(a.nCapacity, 0);
        // A zero byte leaves the stream with no carry buffer; otherwise the buffer is 4 to 1020
        // bytes.
        const ULONG carry = in.Byte();
        if (carry != 0) {
            stream.carry.assign(carry * 4, 0);
            a.pCarryBuffer = stream.carry.data();
            a.nCarryCapacity = carry * 4;
        }
        run.active[slot] = &a;
    }
    // These pointers are set even for slots the input skipped, so the device can see an assembly
    // that is not in active.
    if ((flags & 32) != 0) {
        device->m_pCurrentVideoStream = &run.streams[STREAM_SLOT_VIDEO].assembly;
        device->m_pCurrentVbiStream = &run.streams[STREAM_SLOT_VBI].assembly;
    }

    // Transfers: geometry, then what the stack reported, then the bytes.
    while (!in.Empty() && run.failure.empty()) {
        const bool isochronous = (in.Byte() & 1) != 0;
        // Packet size ranges from 1 to 1024 and the count from 1 to 32, so a transfer is at most
        // 32768 bytes.
        const ULONG maxPacket = 1 + in.Word() % 1024;
        const ULONG packets = 1 + in.Byte() % 32;
        const ULONG transferLength = maxPacket * packets;
        // Sized for exactly `packets` descriptors, and at least a whole URB, so the bulk member
        // also fits.
        const std::size_t urbBytes =
            offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
        std::vector<std::uint8_t> urbStorage(std::max(urbBytes, sizeof(URB)), 0);
        auto* urb = reinterpret_cast<URB*>(urbStorage.data());
        if (isochronous) {
            // The reported count comes from the input independently of `packets`, which the walk
            // receives separately.
            urb->UrbIsochronousTransfer.NumberOfPackets = in.Word();
            for (ULONG i = 0; i < packets; ++i) {
                urb->UrbIsochronousTransfer.IsoPacket[i].Offset = in.Long();
                urb->UrbIsochronousTransfer.IsoPacket[i].Length = in.Word() | (in.Byte() << 16);
                urb->UrbIsochronousTransfer.IsoPacket[i].Status = in.Long();
            }
        } else {
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength = in.Long();
        }
        // The payload is exactly maxPacket * packets bytes, so any offset or length read past it
        // is caught.
        std::vector<std::uint8_t> area(transferLength);
        in.Bytes(area.data(), area.size());
        WalkStreamPackets(urb, isochronous ? TRUE : FALSE, maxPacket, packets, area.data(), transferLength,
                          Packet, &run);
    }
    return run.failure;
}

}  // namespace kv::fuzz
