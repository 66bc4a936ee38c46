// The bridge's video stream on the wire, one packet per service interval of bus time.
//
// Fields follow the programmed standard's rate (FieldTiming.h). Each field holds `vertical end -
// vertical start` lines of `horizontal end - horizontal start` bytes as the bridge window says
// (at most kMaxLineBytes by kMaxFieldLines): the VBI lines first when the window includes them,
// then the active lines, YUY2, drawn from the received picture (Picture.h, VbiLines.h) or black
// while the decoder free-runs without a signal. The window, standard and picture are taken at the
// field's start; nothing is sent for a field that starts while capture is off.
//
// A field is cut into packets of at most the interval's size: a 4-byte header (byte 0 bit 6 set
// for the second field of a frame, byte 1 the field number's low byte, bytes 2-3 the packet's
// index in the field, little-endian) and data, packet i of the field in the field's i-th interval.
// After the last data packet a marker packet, the header alone with byte 0 bit 7 set. The
// intervals left until the next field carry nothing (or the junk of iso-odd). A field too large
// for its intervals loses its tail and its marker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/Faults.h"
#include "emulator/stream/StreamView.h"

namespace kv::emu {

inline constexpr std::size_t kPacketHeaderBytes = 4;
inline constexpr std::uint8_t kMarkerBit = 0x80;
inline constexpr std::uint8_t kSecondFieldBit = 0x40;
inline constexpr unsigned kMaxLineBytes = 2048;
inline constexpr unsigned kMaxFieldLines = 640;

// One field as the bridge sends it, rendered from a view of the board. Pure.
struct FieldImage {
    std::uint64_t index = 0;
    std::size_t lineBytes = 0;
    std::size_t lines = 0;
    std::vector<std::uint8_t> bytes;
};
FieldImage RenderField(const StreamView& view, std::uint64_t field, bool jitter);

class VideoPacer {
  public:
    explicit VideoPacer(std::function<StreamView()> view) : m_view(std::move(view)) {}

    void Packet(std::uint64_t microframe, std::size_t maxBytes, const StreamFaults& faults,
                std::vector<std::uint8_t>& packet);

  private:
    struct Field {
        std::uint64_t index = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool active = false;
        bool jitter = false;
        StreamView view;
        std::optional<FieldImage> image;  // drawn at its first data packet
    };

    std::function<StreamView()> m_view;
    std::optional<Field> m_field;
};

}  // namespace kv::emu
