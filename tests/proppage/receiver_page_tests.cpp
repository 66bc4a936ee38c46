// The receiver page: created with the container and never shown, its fast timer running for the
// container's life; its colour-range, phase, offset and timing-table controls as a user drives
// them; the EDID rows and the timecode text.
#include <algorithm>
#include <fstream>

#include "proppage/EdidTool.h"
#include "proppage/ReceiverPage.h"
#include "tests/proppage/pages_fixture.h"

namespace {

using kv::proppage::EdidConnector;
using kv::proppage::EdidResult;
using kv::proppage::ReceiverPage;
using pages_test::PagesTest;

TEST_F(PagesTest, ReceiverPageIsNeverShownAndKeepsPolling) {
    Start(0x7E31, 0x6522);
    OpenPages();
    ReceiverPage& page = *m_page->Receiver();
    EXPECT_FALSE(page.Model().Visible());
    // The receiver tab on the container is disabled, matching a page that is never shown.
    EXPECT_FALSE(m_page->Model().At(kv::proppage::ContainerPage::kTabReceiver).enabled);
    m_page->OnCommand(kv::proppage::ContainerPage::kTabReceiver);  // a disabled tab: a click cannot arrive
    // After 5000 ms of page timers, the poll timer is still set and the first-tick timer is gone.
    // The table update control is hidden, and the EDID path and timecode keep their starting text.
    m_page->RunTimersUntil(5000);
    EXPECT_TRUE(page.Timers().contains(ReceiverPage::kPoll));
    EXPECT_FALSE(page.Timers().contains(ReceiverPage::kFirstTick));
    EXPECT_FALSE(page.Model().At(ReceiverPage::kTableUpdate).visible);
    EXPECT_EQ(page.Model().Text(19110), "C:\\HDMI_EDID_R.BIN");
    EXPECT_EQ(page.Model().Text(ReceiverPage::kTimecodeText), "00 : 00 : 00 : 0000");
}

TEST_F(PagesTest, ColourRangeOptionReplacesTheInputsField) {
    struct Case {
        ULONG input;
        ULONG automatic;
        int option;  // 38001 + index
        std::optional<ULONG> written;
    };
    const ULONG before = 0x00032203;
    // Worked with before = 0x00032203. Input 2, option 1 clears bits 12-15 and sets 0x1000, giving
    // 0x31203. Input 0, option 1 replaces the low twelve bits with 0x101, giving 0x32101. Input 4,
    // option 2 replaces them with 0x022, giving 0x32022. With item 232 set to 1, nothing is
    // written.
    const Case cases[] = {
        {2, 0, 1, (before & ~0xF000U) | 0x1000U},
        {0, 0, 1, (before & ~0xFFFU) | 0x101U},
        {4, 0, 2, (before & ~0xFFFU) | 0x022U},
        {2, 1, 1, std::nullopt},
    };
    Start(0x7E33, 0x0074);  // a board whose driver keeps every input number
    OpenPages(150);
    ReceiverPage& page = *m_page->Receiver();
    for (const auto& c : cases) {
        // The assertion checks that the board kept the input number, since a changed number would
        // pick a different field.
        SetWord(201, c.input);
        ASSERT_EQ(GetWord(201), c.input);
        SetWord(232, c.automatic);
        SetWord(231, before);
        // Only the writes from this case's click are counted.
        m_items->sets.clear();
        Click(page, 38001 + c.option);
        if (c.written) {
            EXPECT_EQ(m_items->SetsOf(231), std::vector<ULONG>{*c.written}) << "input " << c.input;
        } else {
            EXPECT_TRUE(m_items->SetsOf(231).empty());
        }
    }
}

TEST_F(PagesTest, AutoPhaseAndPhaseBar) {
    Start(0x7E31, 0x6522);
    SetWord(219, 40);
    OpenPages(150);
    ReceiverPage& page = *m_page->Receiver();
    // The phase number is shown padded to three characters, so 40 reads " 40".
    EXPECT_EQ(page.Model().Text(ReceiverPage::kPhaseNumber), " 40");
    // Auto phase writes the current phase with bit 31 set: 40 is 0x28, giving 0x80000028. The
    // phase bar is disabled until a second click turns auto phase off.
    Click(page, ReceiverPage::kAutoPhase);
    EXPECT_EQ(m_items->SetsOf(219), std::vector<ULONG>{0x80000028u});
    EXPECT_FALSE(page.Model().At(ReceiverPage::kPhaseBar).enabled);
    Click(page, ReceiverPage::kAutoPhase);
    EXPECT_TRUE(page.Model().At(ReceiverPage::kPhaseBar).enabled);

    SetWord(219, 59);
    m_items->sets.clear();
    // Starting from 59, a page-down writes 63 to item 219 and shows " 63".
    page.OnScroll(ReceiverPage::kPhaseBar, kv::proppage::kScrollPageDown, 0);
    EXPECT_EQ(m_items->SetsOf(219), std::vector<ULONG>{63});
    EXPECT_EQ(page.Model().Text(ReceiverPage::kPhaseNumber), " 63");
    // The Htotal bar writes only when the thumb is let go.
    m_items->sets.clear();
    // Dragging the thumb writes nothing. Ending the track writes 12 to item 341 and shows "(12)".
    page.OnScroll(ReceiverPage::kHtotalBar, kv::proppage::kScrollThumbTrack, 12);
    EXPECT_TRUE(m_items->sets.empty());
    page.OnScroll(ReceiverPage::kHtotalBar, kv::proppage::kScrollEndTrack, 12);
    EXPECT_EQ(m_items->SetsOf(341), std::vector<ULONG>{12});
    EXPECT_EQ(page.Model().Text(ReceiverPage::kHtotalNumber), "(12)");
}

TEST_F(PagesTest, TimingTableUpdateWritesTheEntryThenTheInputAgain) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    ReceiverPage& page = *m_page->Receiver();
    auto& d = page.Model();
    // The input word is read before the update, because the update writes it back afterwards.
    const ULONG input = GetWord(201);
    Click(page, ReceiverPage::kTableVga);
    // Setting the entry number alone is not enough. The OnCommand call makes the page take entry
    // 3.
    d.At(ReceiverPage::kTableNum).value = 3;
    page.OnCommand(ReceiverPage::kTableNum);
    const char* edits[] = {"1280", "720", "110", "5", "40", "5", "1650", "750"};
    const int ids[] = {19182, 19183, 19185, 19186, 19187, 19188, 19189, 19190};
    for (size_t i = 0; i < 8; ++i) {
        d.SetText(ids[i], edits[i]);
    }
    d.At(ReceiverPage::kPolarityH).value = 1;
    d.SetText(ReceiverPage::kTableRefresh, "60");
    m_items->sets.clear();
    m_items->buffers.clear();
    Click(page, ReceiverPage::kTableUpdate);
    // The update makes exactly two writes: the row to item 372, then item 201 with the input read
    // at the start.
    ASSERT_EQ(m_items->sets.size(), 2u);
    EXPECT_EQ(m_items->sets[0].first, 372u);
    EXPECT_EQ(m_items->sets[1], (std::pair<ULONG, ULONG>{201, input}));
    CUSTOM_TIMING_RECORD written{};
    ASSERT_EQ(m_items->buffers[0].size(), sizeof(written));
    std::memcpy(&written, m_items->buffers[0].data(), sizeof(written));
    // The VGA table is table 1, and the row carries entry 3, total width 1650, horizontal polarity
    // 1 and refresh rate 60.
    EXPECT_EQ(written.Table, 1);
    EXPECT_EQ(written.Entry, 3);
    EXPECT_EQ(written.TotalH, 1650);
    EXPECT_EQ(written.PolarityH, 1);
    EXPECT_EQ(written.RefreshRate, 60);

    // Loading the entry again (the selection protocol) shows what was stored.
    for (int id : ids) {
        d.SetText(id, "0");
    }
    Click(page, ReceiverPage::kTableHdmi);
    Click(page, ReceiverPage::kTableVga);
    EXPECT_EQ(d.Text(19189), "1650");
    EXPECT_EQ(d.Text(ReceiverPage::kTableRefresh), "60");
    EXPECT_EQ(d.At(ReceiverPage::kPolarityH).value, 1);
}

TEST_F(PagesTest, OffsetButtonsStepAndNegate) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    ReceiverPage& page = *m_page->Receiver();
    // Each button starts from what the driver reports for both items.
    const auto x = static_cast<LONG>(GetWord(221));
    const auto y = static_cast<LONG>(GetWord(222));
    // Button 1114 writes only item 222 with y + 1. The offset text then shows "(x, y+1)".
    Click(page, 1114);
    EXPECT_EQ(m_items->sets, (std::vector<std::pair<ULONG, ULONG>>{{222, static_cast<ULONG>(y + 1)}}));
    EXPECT_EQ(page.Model().Text(ReceiverPage::kOffsetText),
              "(" + std::to_string(x) + ", " + std::to_string(y + 1) + ")");
    const auto x2 = static_cast<LONG>(GetWord(221));
    const auto y2 = static_cast<LONG>(GetWord(222));
    m_items->sets.clear();
    // Button 1119 writes the negation of both offsets, so x2 = 3 becomes 0xFFFFFFFD. The debug
    // line logs the values from before negation.
    Click(page, 1119);
    EXPECT_EQ(m_items->sets, (std::vector<std::pair<ULONG, ULONG>>{{221, static_cast<ULONG>(-x2)},
                                                                   {222, static_cast<ULONG>(-y2)}}));
    const std::string line =
        "dwAnalogVideoOffsetX : " + std::to_string(x2) + ", dwAnalogVideoOffsetY : " + std::to_string(y2);
    EXPECT_EQ(DebugLines().back(), line);
}

TEST_F(PagesTest, TimecodeLineAndReader) {
    // Worked example: the word 0x12345607 shows its top three bytes as two hex digits each and its
    // low byte as four, giving "12 : 34 : 56 : 0007".
    EXPECT_EQ(kv::proppage::TimecodeText(0x12345607), "12 : 34 : 56 : 0007");
    Start(0x7E31, 0x6522);
    OpenPages(150);
    ReceiverPage& page = *m_page->Receiver();
    // Four texts are applied in turn, and only "22" leads to a write to item 384.
    for (const char* text : {"0", "23", "x", "22"}) {
        page.Model().SetText(ReceiverPage::kTimecodeLine, text);
        Click(page, ReceiverPage::kTimecodeLineApply);
    }
    EXPECT_EQ(m_items->SetsOf(384), std::vector<ULONG>{22});
    Click(page, ReceiverPage::kTimecodeGet);
    EXPECT_EQ(DebugLines().back(),
              "IDC_BUTTON_TIMECODE_GET click m_pHardwareReceiverKsPropertySet : 00000000");
}

// An EDID image: the header and `fill` bytes, each block's checksum made right.
kv::proppage::EdidImage Image(UCHAR fill) {
    kv::proppage::EdidImage image{};
    // The fixed eight-byte EDID header starts the image.
    const UCHAR header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), image.begin());
    // Bytes 8 to 254 take `fill`, except byte 127. Byte 127 starts at zero so that block 0's
    // checksum is computed over the other bytes.
    for (size_t i = 8; i < 255; ++i) {
        image[i] = i == 127 ? 0 : fill;
    }
    // Each block's last byte makes the block's 128 bytes sum to 0 mod 256. A sum of 0x2A3 has low
    // byte 0xA3, so the checksum byte is 0x5D, and a low byte of 0 gives 0.
    for (size_t block = 0; block < 2; ++block) {
        unsigned sum = 0;
        for (size_t i = 0; i < 127; ++i) {
            sum += image[block * 128 + i];
        }
        image[block * 128 + 127] = static_cast<UCHAR>((256 - (sum & 0xFF)) & 0xFF);
    }
    return image;
}

void WriteFile(const std::string& path, const UCHAR* data, size_t size) {
    // Truncates any earlier file and writes the raw bytes.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 only matches at the start, so this counts the lines that begin with
    // `prefix`.
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

TEST_F(PagesTest, EdidWriteOfANonZeroImageFailsOnThePlaceholderItems) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    const auto image = Image(0x11);
    WriteFile(PathOf("edid.bin"), image.data(), image.size());
    const EdidResult result = m_page->Receiver()->WriteEdid(EdidConnector::Hdmi, PathOf("edid.bin"));
    // The device reads back something other than what was written, with the first difference at
    // byte 1. The image has 0xFF there, and the failing debug line "WRITE EDID.01.FF" is also
    // checked.
    EXPECT_EQ(result.kind, EdidResult::Kind::Mismatch);
    EXPECT_EQ(result.firstDifference, 1u);
    ASSERT_FALSE(m_page->Signals().notices.empty());
    EXPECT_EQ(m_page->Signals().notices.back().text, "Updated EDID failed !");
    EXPECT_EQ(m_page->Signals().notices.back().caption, "FAIL");
    EXPECT_EQ(m_page->Signals().notices.back().type, 0x30u);
    EXPECT_EQ(CountPrefix(DebugLines(), "WRITE EDID."), 256u);
    EXPECT_EQ(CountPrefix(DebugLines(), "READ EDID."), 256u);
    EXPECT_NE(std::find(DebugLines().begin(), DebugLines().end(), "WRITE EDID.01.FF"), DebugLines().end());
    EXPECT_EQ(DebugLines().back(), "EDID ACCESS STATUS FAIL !");
    // Access is enabled with 1 and disabled with 0 around 256 byte writes, each logged once as a
    // write and once as a read.
    EXPECT_EQ(m_items->SetsOf(965), (std::vector<ULONG>{1, 0}));
    EXPECT_EQ(m_items->SetsOf(967).size(), 256u);
}

TEST_F(PagesTest, EdidWriteOfZerosSucceedsAndShortFilesArePadded) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    const std::vector<UCHAR> zeros(128, 0);
    WriteFile(PathOf("half.bin"), zeros.data(), zeros.size());
    // The 128-byte file is padded to 256 zero bytes, so all 256 writes to item 967 are 0 and the
    // read-back matches.
    const EdidResult result = m_page->Receiver()->WriteEdid(EdidConnector::Hdmi, PathOf("half.bin"));
    EXPECT_EQ(result.kind, EdidResult::Kind::Matched);
    EXPECT_EQ(m_page->Signals().notices.back().text, "Updated EDID successfully !");
    EXPECT_EQ(m_page->Signals().notices.back().caption, "SUCCESS");
    EXPECT_EQ(m_items->SetsOf(967), std::vector<ULONG>(256, 0));
    EXPECT_EQ(DebugLines().back(), "EDID ACCESS STATUS SUCCESS !");
}

TEST_F(PagesTest, EdidFilesThatAreNoImageNeverReachTheDevice) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    auto badChecksum = Image(0x11);
    // Flips the low bit of block 0's checksum, so the block no longer sums to 0.
    badChecksum[127] ^= 1;
    WriteFile(PathOf("bad.bin"), badChecksum.data(), badChecksum.size());
    const std::vector<UCHAR> big(257, 0);
    WriteFile(PathOf("big.bin"), big.data(), big.size());
    // Writing zero bytes leaves an empty file.
    WriteFile(PathOf("empty.bin"), big.data(), 0);
    struct Case {
        std::string file;
        EdidResult::Kind kind;
        const char* says;
    };
    const Case cases[] = {
        {"bad.bin", EdidResult::Kind::BadImage, "block 0 sums to 0x"},
        {"big.bin", EdidResult::Kind::BadImage, "more than 256 bytes"},
        {"empty.bin", EdidResult::Kind::FileError, "is empty"},
        {"missing.bin", EdidResult::Kind::FileError, "cannot be opened"},
    };
    for (const auto& c : cases) {
        const EdidResult result = m_page->Receiver()->WriteEdid(EdidConnector::Dvi, PathOf(c.file));
        EXPECT_EQ(result.kind, c.kind) << c.file;
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
        EXPECT_EQ(m_page->Signals().notices.back().text, result.message);
    }
    // None of the four files causes any write to an item, so each is rejected before the device is
    // touched.
    EXPECT_TRUE(m_items->sets.empty());
}

TEST_F(PagesTest, EdidReadSavesTheDevicesBytesAndEndsAccess) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    // The device's 256 zero bytes are saved. Their checksums are valid because each block sums to
    // 0, and access is enabled, then disabled.
    const EdidResult result = m_page->Receiver()->ReadEdid(EdidConnector::Hdmi, PathOf("read.bin"));
    EXPECT_EQ(result.kind, EdidResult::Kind::Saved);
    EXPECT_TRUE(result.checksumsValid);
    std::ifstream file(PathOf("read.bin"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(256, '\0'));
    EXPECT_EQ(m_items->SetsOf(965), (std::vector<ULONG>{1, 0}));
    EXPECT_EQ(DebugLines().back(), " KSPROPERTY_CUSTOM_SET_DEBUG_EDID_ACCESS_ENABLE 965 => 0");
}

}  // namespace
