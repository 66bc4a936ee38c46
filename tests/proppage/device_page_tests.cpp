// The device page as a user drives it on a started emulated device: what it shows at open, what
// its options, bars, wheel and crop button write, and the register tool behind Ctrl+D.
#include <algorithm>

#include "proppage/DevicePage.h"
#include "proppage/RegisterTool.h"
#include "tests/proppage/pages_fixture.h"

namespace {

using kv::proppage::DevicePage;
using kv::proppage::RegisterTool;
using pages_test::PagesTest;

// Start takes the two halves of the device key, and the SetWord calls seed driver items before
// OpenPages, so every value checked below is one the page read when it opened.
TEST_F(PagesTest, DevicePageShowsTheItemsReadAtOpen) {
    Start(0x7E31, 0x6522);
    SetWord(232, 0);
    SetWord(201, 1);
    SetWord(244, 1);
    SetWord(245, 0);
    SetWord(275, 1);
    SetWord(251, 77);
    SetWord(258, 99);
    // Item 390 takes four words that the crop edits show in order: X, Y, W, H. So 10 lands in
    // kCropX and 480 in kCropH.
    ASSERT_EQ(Set(390, properties_test::Words({10, 20, 640, 480})).status, STATUS_SUCCESS);
    OpenPages();
    DevicePage& page = *m_page->Device();
    auto& d = page.Model();
    EXPECT_TRUE(d.Visible());
    EXPECT_EQ(d.At(33001).caption, "1/COMPOSITE");
    EXPECT_EQ(d.At(33002).caption, "2/S-VIDEO");
    EXPECT_TRUE(d.Checked(33002));
    // Only the first two input options belong to this device, so the six other option ids stay
    // both hidden and disabled.
    for (int id = 33003; id <= 33008; ++id) {
        EXPECT_FALSE(d.At(id).visible) << id;
        EXPECT_FALSE(d.At(id).enabled) << id;
    }
    EXPECT_TRUE(d.Checked(DevicePage::kScaleFit));
    EXPECT_TRUE(d.Checked(DevicePage::kMirrorVertical));
    EXPECT_FALSE(d.Checked(DevicePage::kMirrorHorizontal));
    EXPECT_EQ(d.Text(DevicePage::kCropX), "10");
    EXPECT_EQ(d.Text(DevicePage::kCropH), "480");
    EXPECT_EQ(d.At(DevicePage::kVolumeBar).value, 77);
    EXPECT_EQ(d.Text(DevicePage::kLineInNumber), "99");
    // The tooltip names the item the bar drives and its range. An input option's tooltip names its
    // item and the value that picks it.
    EXPECT_EQ(d.At(DevicePage::kVolumeBar).tooltip, "251 : (0 ~ 255)");
    EXPECT_EQ(d.At(33001).tooltip, "201 : 0");
    // The status refresh keeps the audio inputs out of reach; the register tool waits for Ctrl+D.
    EXPECT_FALSE(d.At(DevicePage::kAudioInputGroup).enabled);
    // Item 36001 stays hidden. The register tool group stays hidden until the page gets the hot
    // key it registered at open.
    EXPECT_FALSE(d.At(36001).visible);
    EXPECT_FALSE(d.At(RegisterTool::kGroup).visible);
    EXPECT_TRUE(page.HotKeyRegistered());
    EXPECT_FALSE(m_page->Receiver()->Model().Visible());
}

// One click on an input option writes two items in a set order: 232 goes first with 0, then 201
// with the input's value.
TEST_F(PagesTest, VideoInputOptionsWriteAutomaticThenInput) {
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    Click(page, 33002);
    // Only the input items are kept, in the order they were set, so the check covers that order
    // and not the other writes the click may make.
    std::vector<std::pair<ULONG, ULONG>> inputWrites;
    for (const auto& set : m_items->sets) {
        if (set.first == 232 || set.first == 201) {
            inputWrites.push_back(set);
        }
    }
    EXPECT_EQ(inputWrites, (std::vector<std::pair<ULONG, ULONG>>{{232, 0}, {201, 1}}));
    EXPECT_EQ(GetWord(201) & 0xFF, 1u);
    EXPECT_TRUE(page.Model().Checked(33002));
    EXPECT_FALSE(page.Model().Checked(33001));
    // The audio group is enabled by the choice, until the next status refresh.
    EXPECT_TRUE(page.Model().At(DevicePage::kAudioInputGroup).enabled);
}

// Page codes move the volume by 4 and clamp to 0..255, so 253 becomes 255, 2 becomes 0 and 100
// becomes 104. Thumb codes write the given position. Line and end-track codes write nothing.
TEST_F(PagesTest, VolumeBarScrollCodes) {
    struct Case {
        ULONG before;
        int code;
        int position;
        std::optional<ULONG> written;
    };
    const Case cases[] = {
        {253, kv::proppage::kScrollPageDown, 0, 255},
        {2, kv::proppage::kScrollPageUp, 0, 0},
        {100, kv::proppage::kScrollPageDown, 0, 104},
        {10, kv::proppage::kScrollThumbTrack, 200, 200},
        {10, kv::proppage::kScrollThumbPosition, 33, 33},
        {10, kv::proppage::kScrollLineUp, 0, std::nullopt},
        {10, kv::proppage::kScrollEndTrack, 50, std::nullopt},
    };
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    for (const auto& c : cases) {
        // Each case seeds the volume and clears the recorded sets, so it is judged only on what
        // its own scroll wrote.
        SetWord(251, c.before);
        m_items->sets.clear();
        page.OnScroll(DevicePage::kVolumeBar, c.code, c.position);
        if (c.written) {
            // A written value must also show in the number box next to the bar.
            EXPECT_EQ(m_items->SetsOf(251), std::vector<ULONG>{*c.written}) << "code " << c.code;
            EXPECT_EQ(page.Model().Text(DevicePage::kVolumeNumber), std::to_string(*c.written));
        } else {
            EXPECT_TRUE(m_items->sets.empty()) << "code " << c.code;
        }
    }
}

// On this device key the bar drives item 258 instead of 251, and its tooltip names 258.
TEST_F(PagesTest, SwappedVolumeBarsOnTheirDeviceKeys) {
    Start(0x7E33, 0x0074);
    OpenPages();
    DevicePage& page = *m_page->Device();
    // DeviceKey joins the two Start values: 0x7E33 becomes the high half and 0x0074 the low half.
    ASSERT_EQ(page.DeviceKey(), 0x7E330074u);
    const ULONG before = GetWord(251);
    page.OnScroll(DevicePage::kVolumeBar, kv::proppage::kScrollThumbTrack, 100);
    EXPECT_EQ(GetWord(258), 100u);
    EXPECT_EQ(GetWord(251), before);
    EXPECT_EQ(page.Model().At(DevicePage::kVolumeBar).tooltip, "258 : (0 ~ 255)");
}

// A positive delta steps the focused edit down by one and a zero or negative delta steps it up,
// within the edit's limits. X does not pass 1920 and Y does not go below 0. Text that does not
// parse counts as 0, so "abc" stepped up gives "1".
TEST_F(PagesTest, WheelStepsTheFocusedCropEditWithinItsLimits) {
    struct Case {
        int edit;
        const char* text;
        int delta;
        const char* after;
    };
    const Case cases[] = {
        {DevicePage::kCropX, "1920", -120, "1920"}, {DevicePage::kCropX, "5", 120, "4"},
        {DevicePage::kCropY, "0", 120, "0"},        {DevicePage::kCropH, "1079", 0, "1080"},
        {DevicePage::kCropW, "abc", -120, "1"},
    };
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    for (const auto& c : cases) {
        page.Model().SetText(c.edit, c.text);
        page.OnMouseWheel(c.edit, c.delta);
        EXPECT_EQ(page.Model().Text(c.edit), c.after) << c.text << " " << c.delta;
    }
    EXPECT_TRUE(m_items->sets.empty());  // the item waits for "<"
}

// The crop button reads all four edits and writes them together as item 390.
TEST_F(PagesTest, CropButtonWritesTheFourEdits) {
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    page.Model().SetText(DevicePage::kCropX, "8");
    page.Model().SetText(DevicePage::kCropY, "x");  // does not parse: 0
    page.Model().SetText(DevicePage::kCropW, "704");
    page.Model().SetText(DevicePage::kCropH, "480");
    Click(page, DevicePage::kCropApply);
    // Sixteen bytes are read back as four words, in the same order as the edits.
    const auto reply = Get(390, 16);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.Word(0), 8u);
    EXPECT_EQ(reply.Word(1), 0u);
    EXPECT_EQ(reply.Word(2), 704u);
    EXPECT_EQ(reply.Word(3), 480u);
}

// The tool reads hex from its edits. A read writes the slave to item 953 and the sub address to
// 954, then shows the decoder register as eight upper-case hex digits.
TEST_F(PagesTest, RegisterToolReadsAndWritesTheDecoderThroughI2c) {
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    auto& d = page.Model();
    // The hot key alone shows the tool. The MCU update control stays hidden on this device.
    page.OnHotKey(DevicePage::kHotKeyRegisterTool);
    EXPECT_TRUE(d.At(RegisterTool::kGroup).visible);
    EXPECT_TRUE(d.At(RegisterTool::kRegRead).visible);
    EXPECT_FALSE(d.At(RegisterTool::kMcuUpdate).visible);

    d.SetText(RegisterTool::kSlave, "88");
    d.SetText(RegisterTool::kSub, "1");
    Click(page, RegisterTool::kI2cRead);
    EXPECT_EQ(m_items->SetsOf(953), std::vector<ULONG>{0x88});
    EXPECT_EQ(m_items->SetsOf(954), std::vector<ULONG>{1});
    // After a read, the slave and sub edits are rewritten in the tool's eight-digit form.
    EXPECT_EQ(d.Text(RegisterTool::kSlave), "00000088");
    EXPECT_EQ(d.Text(RegisterTool::kSub), "00000001");
    const auto decoder01 = m_device->board->DecoderRegister(0x01);
    ASSERT_TRUE(decoder01.has_value());
    char expected[16];
    // The expected text is formatted from the board's own register value, so the check does not
    // depend on what that value is.
    std::snprintf(expected, sizeof(expected), "%08X", *decoder01);
    EXPECT_EQ(d.Text(RegisterTool::kData), expected);

    d.SetText(RegisterTool::kSub, "10");
    d.SetText(RegisterTool::kData, "5A");
    Click(page, RegisterTool::kI2cWrite);
    EXPECT_EQ(m_device->board->DecoderRegister(0x10), 0x5A);
    d.SetText(RegisterTool::kData, "0");
    Click(page, RegisterTool::kI2cRead);
    // Reading sub 0x10 back gets the 0x5A that was written, not the "0" left in the data edit.
    EXPECT_EQ(d.Text(RegisterTool::kData), "0000005A");
    const auto& lines = DebugLines();
    // The debug line gives the write in decimal: slave 0x88 is 136, sub 0x10 is 16 and data 0x5A
    // is 90.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I2C_WRITE : nSlave : 136, nSub : 16, nData : 90"),
              lines.end());

    // A typo writes nothing: the tool beeps and the register keeps its value.
    m_items->sets.clear();
    // Each string is refused in its own way: a non-hex digit, an empty edit, nine digits against
    // the eight-digit field, and a "0x" prefix. Each one beeps once, so there are four beeps and
    // no sets.
    for (const char* typo : {"5G", "", "123456789", "0x10"}) {
        d.SetText(RegisterTool::kData, typo);
        Click(page, RegisterTool::kI2cWrite);
    }
    EXPECT_TRUE(m_items->sets.empty());
    EXPECT_EQ(m_device->board->DecoderRegister(0x10), 0x5A);
    EXPECT_EQ(m_page->Signals().beeps.size(), 4u);
}

// A register write sets the index item 950, then the value into both 951 and 952. A read sets only
// the index.
TEST_F(PagesTest, RegisterButtonsDriveTheRegisterItems) {
    Start(0x7E31, 0x6522);
    OpenPages();
    DevicePage& page = *m_page->Device();
    auto& d = page.Model();
    page.OnHotKey(DevicePage::kHotKeyRegisterTool);
    d.SetText(RegisterTool::kIndex, "10");
    d.SetText(RegisterTool::kValue, "ff");
    Click(page, RegisterTool::kRegWrite);
    // "ff" is taken as hex, written as 0xFF, and shown back as 000000FF.
    EXPECT_EQ(m_items->sets, (std::vector<std::pair<ULONG, ULONG>>{{950, 0x10}, {951, 0xFF}, {952, 0xFF}}));
    EXPECT_EQ(d.Text(RegisterTool::kValue), "000000FF");
    m_items->sets.clear();
    Click(page, RegisterTool::kRegRead);
    EXPECT_EQ(m_items->sets, (std::vector<std::pair<ULONG, ULONG>>{{950, 0x10}}));
    // The driver's register items only hold the index: READ shows 0.
    EXPECT_EQ(d.Text(RegisterTool::kValue), "00000000");
    // The read logs the index and value as eight-digit hex strings.
    EXPECT_EQ(DebugLines().back(), "REG_READ : szIndex : 00000010, szValue : 00000000");
}

// The language word read at open picks the captions of both pages. Choosing 2 in the container's
// language control re-captions them at once.
TEST_F(PagesTest, DeviceAndReceiverPagesSpeakTheChosenLanguage) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, 1);
    OpenPages();
    EXPECT_EQ(m_page->Device()->Model().At(DevicePage::kScaleFill).caption, "填充");
    EXPECT_EQ(m_page->Device()->Model().At(33001).caption, "1/复合视频");
    EXPECT_EQ(m_page->Receiver()->Model().At(38005).caption, "更新 EDID :");
    // The control's value is set first and the command is sent after, because the page reads the
    // choice from the control.
    m_page->Model().At(kv::proppage::ContainerPage::kLanguage).value = 2;
    m_page->OnCommand(kv::proppage::ContainerPage::kLanguage);
    EXPECT_EQ(m_page->Device()->Model().At(DevicePage::kScaleFill).caption, "填滿");
    // Receiver item 38005 has the same caption under both languages, so item 38012 checks that the
    // receiver page changed too.
    EXPECT_EQ(m_page->Receiver()->Model().At(38005).caption, "更新 EDID :");
    EXPECT_EQ(m_page->Receiver()->Model().At(38012).caption, "讀取 EDID :");
}

}  // namespace
