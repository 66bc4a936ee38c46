// The status panel's text forms from the items the refresh reads.
#include <gtest/gtest.h>

#include "proppage/StatusText.h"

namespace {

using kv::proppage::StatusItems;

// The resolution word packs the width in the high 16 bits and the height in the low 16: 1920 *
// 65536 + 1080 is 0x07800438.
StatusItems Locked1080p60() {
    StatusItems s;
    s.resolution = 1920u * 65536u + 1080u;
    s.interlaced = 0;
    s.frameRate = 60;
    s.outputFrameRate = 60;
    s.audioRate = 48000;
    s.hdcp = 0;
    s.fractionalRate = 0;
    s.locked = 1;
    return s;
}

TEST(StatusText, SignalStatusForms) {
    struct Case {
        const char* name;
        void (*edit)(StatusItems&);
        const char* expected;
    };
    const Case cases[] = {
        {"normal", [](StatusItems&) {},
         ": 1920 X 1080P @ 60.00FPS (60.00FPS), 2CH X 16BITS @ 48000HZ (NORMAL)"},
        {"fractional", [](StatusItems& s) { s.fractionalRate = 1; },
         ": 1920 X 1080P @ 59.94FPS (59.94FPS), 2CH X 16BITS @ 48000HZ (NORMAL)"},
        {"hdcp", [](StatusItems& s) { s.hdcp = 1; },
         ": 1920 X 1080P @ 60.00FPS (60.00FPS), 2CH X 16BITS @ 48000HZ (HDCP)"},
        {"interlaced doubles the field height",
         [](StatusItems& s) {
             // Interlaced signals report the field height, so 540 is shown as "1080I".
             s.interlaced = 1;
             s.resolution = 1920u * 65536u + 540u;
         },
         ": 1920 X 1080I @ 60.00FPS (60.00FPS), 2CH X 16BITS @ 48000HZ (NORMAL)"},
        {"lost", [](StatusItems& s) { s.locked = 0; }, ": SIGNAL LOSS"},
        {"no frame rate, locked", [](StatusItems& s) { s.frameRate = 0; }, ": SIGNAL LOCK"},
        {"no width", [](StatusItems& s) { s.resolution = 1080; }, ": SIGNAL LOCK"},
        {"no height, lost",
         [](StatusItems& s) {
             s.resolution = 1920u * 65536u;
             s.locked = 0;
         },
         ": SIGNAL LOSS"},
    };
    // Each case starts from the same locked 1080p60 items, so only its one edit differs.
    for (const auto& c : cases) {
        StatusItems s = Locked1080p60();
        c.edit(s);
        EXPECT_EQ(kv::proppage::SignalStatusText(s), c.expected) << c.name;
    }
}

TEST(StatusText, CardStreamAndVersionLines) {
    StatusItems s;
    s.deviceKey = 0x7E330074;
    s.busNumber = 2;
    s.masterNumber = 0xAB;
    s.firmware = 0x01020304;
    s.previewVideo[0] = 12;
    s.previewAudio = 34;
    s.encoderVideo = 5;
    EXPECT_EQ(kv::proppage::CardInfoText(s), ": SN7E330074, BN00000002, MN000000AB");
    EXPECT_EQ(kv::proppage::DriverVersionText(s), ": 1.1.0.202.0, FIRMWARE : 1.2.3.4, 2023.10.04");
    EXPECT_EQ(kv::proppage::StreamInfoText(s), ": PV00000012, PA00000034, EV00000005");
    s.deviceKey = 0x7E325557;  // an encoder board: bits 12-15 do not matter
    // For this board the firmware part is left out, and the stream line gains three extra zeroed
    // preview-video fields after PV.
    EXPECT_EQ(kv::proppage::DriverVersionText(s), ": 1.1.0.202.0, 2023.10.04");
    EXPECT_EQ(kv::proppage::StreamInfoText(s),
              ": PV00000012, 00000000, 00000000, 00000000, PA00000034, EV00000005");
}

TEST(StatusText, ColourNamesOutsideTheirTablesAreUnknown) {
    // Colorimetry 7 and range 0xFFFFFFFF fall outside their name tables, so both read UNKNOWN. The
    // debug info is printed as eight hex digits.
    EXPECT_EQ(kv::proppage::ColorimetryText(2), ": BT709");
    EXPECT_EQ(kv::proppage::ColorimetryText(7), ": UNKNOWN");
    EXPECT_EQ(kv::proppage::ColorRangeText(1), ": LIMITED ( 16 ~ 235 )");
    EXPECT_EQ(kv::proppage::ColorRangeText(0xFFFFFFFF), ": UNKNOWN");
    EXPECT_EQ(kv::proppage::DebugInfoText(1), ": 0x00000001");
}

}  // namespace
