/*
 * Turns the board's view into the bridge's video stream. RenderField draws one field's bytes from
 * the window, the VBI lines and the picture, and VideoPacer::Packet slices that image into headed
 * packets by the microframe's offset from the field's start. Packet keeps one current field and
 * re-reads the view and field bounds only when a request falls outside it. It draws the image
 * lazily, at the first request that reaches the data stage. RenderPictureLine fills the active
 * lines and pads the window where it begins before the decoded picture.
 */
#include "emulator/stream/VideoPacer.h"

#include <algorithm>
#include <array>

#include "emulator/signal/Picture.h"
#include "emulator/signal/VbiLines.h"

namespace kv::emu {

namespace {

// The fields field-jitter shortens by a line.
constexpr bool JitteredField(std::uint64_t field) {
    // Field indexes 5, 13, 21 and so on: one field in eight.
    return field % 8 == 5;
}

void RenderPictureLine(const StreamView& view, unsigned activeLine, std::uint64_t field,
                       std::span<std::uint8_t> out) {
    const unsigned scale = std::max(view.horizontalScale, 1u);
    const std::size_t decodedBytes = 2 * (kFullLinePixels / scale);
    // The decoded line ends where a full-width one does; the window may begin before it.
    const std::size_t lineStart = view.lineOrigin + 2 * kFullLinePixels - decodedBytes;
    std::size_t lead = 0;
    if (view.horizontalStart < lineStart) {
        lead = std::min(out.size(), lineStart - view.horizontalStart);
        for (std::size_t i = 0; i < lead; ++i) {
            // Window bytes before the decoded line are YUY2 black: luma 16 alternating with chroma
            // 128.
            out[i] = i % 2 == 0 ? 16 : 128;
        }
    }
    const std::uint64_t frame = field / 2;
    // firstByte is 0 when the window begins before the decoded line; otherwise it is the window's
    // offset into that line.
    const ActiveLine line{
        .pattern = view.pattern,
        .line = activeLine,
        .parity = static_cast<unsigned>(field % 2),
        .frame = frame,
        .flash = IsFlashFrame(view.lines, frame),
        .scale = scale,
        .firstByte = static_cast<unsigned>(view.horizontalStart + lead - lineStart),
    };
    RenderActiveLine(line, out.subspan(lead));
}

}  // namespace

FieldImage RenderField(const StreamView& view, std::uint64_t field, bool jitter) {
    FieldImage image;
    image.index = field;
    // A window whose end does not exceed its start gives zero line bytes or zero lines, and so an
    // empty field.
    if (view.horizontalEnd > view.horizontalStart) {
        image.lineBytes = std::min<std::size_t>(view.horizontalEnd - view.horizontalStart, kMaxLineBytes);
    }
    if (view.verticalEnd > view.verticalStart) {
        image.lines = std::min<std::size_t>(view.verticalEnd - view.verticalStart, kMaxFieldLines);
    }
    // Field jitter drops the field's last line.
    if (jitter && image.lines > 0) {
        --image.lines;
    }
    image.bytes.resize(image.lineBytes * image.lines);
    // The VBI lines take the first rows, never more than the window holds.
    const std::size_t vbiLines =
        view.vbiLines ? std::min<std::size_t>(VbiLineCount(view.lines), image.lines) : 0;
    const std::uint32_t cgmsWord = CgmsWord(view.cgms, view.macrovision);
    std::array<std::uint8_t, kVbiSamplesPerLine> samples{};
    for (std::size_t line = 0; line < image.lines; ++line) {
        const std::span<std::uint8_t> out(image.bytes.data() + line * image.lineBytes, image.lineBytes);
        if (line < vbiLines) {
            // Without a signal the VBI lines are as blank as the picture is black.
            const VbiLine vbi{
                .fieldLine = FirstVbiLine(view.lines) + static_cast<unsigned>(line),
                .parity = static_cast<unsigned>(field % 2),
                .frame = field / 2,
                .captions = view.pattern.has_value() ? std::string_view(view.captions) : std::string_view(),
                .cgmsWord = cgmsWord,
            };
            if (view.pattern.has_value()) {
                RenderVbiLine(vbi, samples);
            } else {
                samples.fill(16);
            }
            // VBI samples fill the line from its start. A narrower window cuts them, and a wider
            // one is padded with blanking 16.
            const std::size_t copied = std::min(out.size(), samples.size());
            std::copy_n(samples.begin(), copied, out.begin());
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), std::uint8_t{16});
        } else {
            RenderPictureLine(view, static_cast<unsigned>(line - vbiLines), field, out);
        }
    }
    return image;
}

void VideoPacer::Packet(std::uint64_t microframe, std::size_t maxBytes, const StreamFaults& faults,
                        std::vector<std::uint8_t>& packet) {
    packet.clear();
    // A new field is taken whenever the microframe falls outside the current one, including a
    // microframe earlier than its start. The view is read once here and held for the whole field.
    if (!m_field.has_value() || microframe < m_field->start || microframe >= m_field->end) {
        Field field;
        field.view = m_view();
        field.index = FieldAt(field.view.lines, microframe);
        field.start = FieldStart(field.view.lines, field.index);
        field.end = FieldStart(field.view.lines, field.index + 1);
        field.active = field.view.captureEnabled;
        field.jitter = faults.fieldJitter && JitteredField(field.index);
        m_field = std::move(field);
    }
    Field& field = *m_field;
    // Nothing goes out if capture was off at the field's start, or if the interval cannot hold
    // more than the 4-byte header.
    if (!field.active || maxBytes <= kPacketHeaderBytes) {
        return;
    }
    const std::uint64_t offset = microframe - field.start;
    const std::size_t payload = maxBytes - kPacketHeaderBytes;
    if (!field.image.has_value()) {
        field.image = RenderField(field.view, field.index, field.jitter);
    }
    const std::vector<std::uint8_t>& bytes = field.image->bytes;
    if (bytes.empty()) {
        return;
    }
    // The number of data packets is the image size divided by the payload, rounded up. For
    // example, 1000 bytes at maxBytes 104 give 10 data packets at offsets 0-9 and the marker at
    // offset 10.
    const std::uint64_t dataPackets = (bytes.size() + payload - 1) / payload;
    const auto parityBit = static_cast<std::uint8_t>(field.index % 2 != 0 ? kSecondFieldBit : 0);
    auto header = [&](std::uint8_t flags) {
        packet.push_back(flags | parityBit);
        packet.push_back(static_cast<std::uint8_t>(field.index & 0xFF));
        // Bytes 2-3 carry only the low 16 bits of the offset.
        packet.push_back(static_cast<std::uint8_t>(offset & 0xFF));
        packet.push_back(static_cast<std::uint8_t>((offset >> 8) & 0xFF));
    };
    if (offset < dataPackets) {
        const std::size_t first = static_cast<std::size_t>(offset) * payload;
        const std::size_t length = std::min(payload, bytes.size() - first);
        header(0);
        packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first),
                      bytes.begin() + static_cast<std::ptrdiff_t>(first + length));
    } else if (offset == dataPackets) {
        header(kMarkerBit);
    } else if (faults.oddPackets) {
        // Junk in the idle intervals: a marker-looking 3-byte packet, an odd-length one.
        if (offset % 4 == 1) {
            packet = {kMarkerBit, 0x00, 0x00};
        } else if (offset % 4 == 3) {
            packet = {kMarkerBit | kSecondFieldBit, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        }
    }
}

}  // namespace kv::emu
