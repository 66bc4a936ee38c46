/*
 * Checks how a captured field is sized and filled from the bridge window, how VideoPacer cuts it
 * into packets, and how streaming faults are parsed. Ntsc720 builds the StreamView that both
 * RenderField and the pacer's view callback read. CutField calls VideoPacer::Packet once for each
 * microframe from a field's start up to the next field's start, and it keeps every packet, empty
 * ones included. The fault test parses text into faults and arms them in a FaultState. Its
 * Stream() settings hold what was armed until Clear resets them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "emulator/Faults.h"
#include "emulator/signal/VbiLines.h"
#include "emulator/stream/VideoPacer.h"

namespace kv::emu {
namespace {

// The bridge as the driver leaves it for 720 x 480 NTSC with the VBI lines, a lines signal.
StreamView Ntsc720(bool vbi) {
    StreamView view;
    view.captureEnabled = true;
    view.vbiLines = vbi;
    // Start 3 and end 1443 span 1440 bytes, the lineBytes the first test expects for 720 pixels.
    view.horizontalStart = 3;
    view.horizontalEnd = 1443;
    view.verticalStart = vbi ? 9 : 3;
    view.verticalEnd = vbi ? 261 : 243;
    view.pattern = TestPattern::Lines;
    view.captions = "CC";
    return view;
}

TEST(Field, WindowDecidesTheSizeVbiLinesComeFirst) {
    const FieldImage plain = RenderField(Ntsc720(false), 7, false);
    EXPECT_EQ(plain.lineBytes, 1440u);
    EXPECT_EQ(plain.bytes.size(), 1440u * 240);
    EXPECT_EQ(plain.bytes[0], 16 + 1);  // field 7: second field, line 0
    const FieldImage withVbi = RenderField(Ntsc720(true), 8, false);
    EXPECT_EQ(withVbi.bytes.size(), 1440u * 252);
    const std::span<const std::uint8_t> line21(withVbi.bytes.data() + 11 * 1440, 1440);
    EXPECT_EQ(DecodeCaptionLine(line21), CaptionBytes("CC", 4));
    // 252 - 240 = 12 VBI rows come first, so row 12 is the first active line.
    EXPECT_EQ(withVbi.bytes[12 * 1440], 16);  // active line 0 of a first field
    // The jittered field is a line short.
    EXPECT_EQ(RenderField(Ntsc720(false), 5, true).bytes.size(), 1440u * 239);
    // 352 wide at half scaling (0x12): 704 bytes from the eighth byte of the scaled line.
    StreamView cif = Ntsc720(false);
    cif.horizontalStart = 731;
    cif.horizontalEnd = 1435;
    cif.horizontalScale = 2;
    cif.pattern = TestPattern::Ramp;
    const FieldImage narrow = RenderField(cif, 2, false);
    EXPECT_EQ(narrow.lineBytes, 704u);
    EXPECT_EQ(narrow.bytes[0], PatternPixel(TestPattern::Ramp, 8, 0, 0, 0).y);
    // The PL4460 delivers its lines from bridge byte 0: its window 0-1440 is the whole line.
    StreamView pl4460 = Ntsc720(false);
    pl4460.lineOrigin = 0;
    pl4460.horizontalStart = 0;
    pl4460.horizontalEnd = 1440;
    pl4460.pattern = TestPattern::Ramp;
    const FieldImage whole = RenderField(pl4460, 2, false);
    EXPECT_EQ(whole.bytes[0], 16);
    // Byte 1436 is pixel 1436 / 2 = 718, so with origin 0 the output maps one to one onto the
    // bridge line with no offset.
    EXPECT_EQ(whole.bytes[1436], PatternPixel(TestPattern::Ramp, 718, 0, 0, 0).y);
    // A window the bridge cannot hold is cut to what it can.
    StreamView huge = Ntsc720(false);
    // Both ends are far past what the bridge holds. The render is clamped to kMaxLineBytes and
    // kMaxFieldLines rather than refused.
    huge.horizontalEnd = 0xFFFF;
    huge.verticalEnd = 0xFFFF;
    const FieldImage capped = RenderField(huge, 0, false);
    EXPECT_EQ(capped.lineBytes, kMaxLineBytes);
    EXPECT_EQ(capped.lines, kMaxFieldLines);
}

// Packets are kept in microframe order, so index i is the i-th microframe of the field.
struct Cut {
    std::vector<std::vector<std::uint8_t>> packets;
};

Cut CutField(VideoPacer& pacer, std::uint64_t field, std::size_t maxBytes, const StreamFaults& faults) {
    Cut cut;
    // The range is half open: it runs from the field's first microframe up to, but not including,
    // the next field's first microframe.
    for (std::uint64_t m = FieldStart(LineStandard::Lines525, field);
         m < FieldStart(LineStandard::Lines525, field + 1); ++m) {
        std::vector<std::uint8_t> packet;
        pacer.Packet(m, maxBytes, faults, packet);
        // An empty packet is pushed too, so idle microframes stay visible to the tests.
        cut.packets.push_back(packet);
    }
    return cut;
}

TEST(VideoPacer, FieldIsCutIntoHeaderedPacketsAndAMarker) {
    VideoPacer pacer([] { return Ntsc720(false); });
    const Cut cut = CutField(pacer, 3, 3072, {});
    // Each 3072-byte packet carries a 4-byte header, which leaves 3068 payload bytes. 1440 * 240 =
    // 345600 bytes need ceil(345600 / 3068) = 113 data packets.
    const std::size_t dataPackets = (1440 * 240 + 3067) / 3068;
    ASSERT_GT(cut.packets.size(), dataPackets);
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 0; i < dataPackets; ++i) {
        ASSERT_LE(cut.packets[i].size(), 3072u);
        EXPECT_EQ(cut.packets[i][0], kSecondFieldBit);  // field 3 is a second field
        // Byte 2 numbers the data packets within the field, low byte only.
        EXPECT_EQ(cut.packets[i][2], i & 0xFF);
        payload.insert(payload.end(), cut.packets[i].begin() + 4, cut.packets[i].end());
    }
    // The payloads joined in order equal the rendered field, so no bytes are lost, duplicated or
    // reordered across packets.
    EXPECT_EQ(payload, RenderField(Ntsc720(false), 3, false).bytes);
    // After the data comes one marker packet. It holds the flags with the marker bit, the field
    // number 3 in byte 1, the data packet count (113) in byte 2, and a 0.
    EXPECT_EQ(cut.packets[dataPackets],
              (std::vector<std::uint8_t>{kMarkerBit | kSecondFieldBit, 3,
                                         static_cast<std::uint8_t>(dataPackets), 0}));
    // Without faults, every remaining microframe of the field sends nothing.
    for (std::size_t i = dataPackets + 1; i < cut.packets.size(); ++i) {
        EXPECT_TRUE(cut.packets[i].empty());
    }
}

TEST(VideoPacer, JunkOnlyInIdleIntervalsNothingWhileCaptureIsOff) {
    VideoPacer pacer([] { return Ntsc720(false); });
    StreamFaults odd;
    odd.oddPackets = true;
    const Cut cut = CutField(pacer, 4, 3072, odd);
    const std::size_t dataPackets = (1440 * 240 + 3067) / 3068;
    std::size_t junk = 0;
    // Junk is only looked for after the marker, in the field's idle microframes.
    for (std::size_t i = dataPackets + 1; i < cut.packets.size(); ++i) {
        if (!cut.packets[i].empty()) {
            EXPECT_TRUE(cut.packets[i].size() == 3 || cut.packets[i].size() % 2 == 1);
            ++junk;
        }
    }
    // oddPackets must fill at least one idle microframe with junk.
    EXPECT_GT(junk, 0u);
    VideoPacer off([] {
        StreamView view = Ntsc720(false);
        view.captureEnabled = false;
        return view;
    });
    // With capture off, no microframe of the field yields a byte, data or marker.
    for (const auto& packet : CutField(off, 4, 3072, {}).packets) {
        EXPECT_TRUE(packet.empty());
    }
}

TEST(Faults, StreamingFaultsParseAndArm) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Valued faults are rejected without a value. iso-drop accepts 5 but not 0 or 101, and
    // iso-short accepts 100. stall-after=0 is refused while unplug-after=0 is accepted.
    const Case cases[] = {
        {"iso-drop=5", true},     {"iso-drop", false},      {"iso-drop=0", false},
        {"iso-drop=101", false},  {"iso-short=100", true},  {"iso-odd", true},
        {"iso-error=1", true},    {"stall-after=3", true},  {"stall-after=0", false},
        {"unplug-after=0", true}, {"unplug-after=2", true}, {"no-audio-marker", true},
        {"field-jitter", true},
    };
    for (const Case& c : cases) {
        std::string error;
        // On a mismatch the parser's error text is printed with the case.
        EXPECT_EQ(ParseFault(c.text, error).has_value(), c.ok) << c.text << ": " << error;
    }
    FaultState state;
    std::string error;
    // Each Arm adds its setting without undoing the ones armed before; the parse is assumed to
    // succeed here.
    state.Arm(*ParseFault("iso-drop=7", error));
    state.Arm(*ParseFault("stall-after=2", error));
    state.Arm(*ParseFault("no-audio-marker", error));
    EXPECT_EQ(state.Stream().dropPercent, 7u);
    EXPECT_EQ(state.Stream().stallAfterTransfers, 2u);
    EXPECT_TRUE(state.Stream().noAudioMarker);
    // Clear drops all armed settings back to zero.
    state.Clear();
    EXPECT_EQ(state.Stream().dropPercent, 0u);
}

}  // namespace
}  // namespace kv::emu
