// The pages as a user drives them: the container opens on a started emulated device, its timers
// tick, and clicks, selections and slider moves arrive as the messages the controls send. Every
// request goes through the filter handle to the driver's custom set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "include/kv3817/CustomPropertySet.h"
#include "proppage/ContainerPage.h"
#include "proppage/FilterItems.h"
#include "tests/properties/property_fixture.h"

namespace {

using kv::proppage::ContainerPage;
using kv::proppage::DriverPage;
using kv::proppage::EncoderPage;
using kv::proppage::Language;

// The filter's requests, with the ids of the sets that reached the driver kept for the test.
class RecordedItems : public kv::proppage::ItemPort {
  public:
    explicit RecordedItems(kv::ks::client::KsHandle filter) : m_filter(filter) {}
    NTSTATUS AccessProperty(ULONG id, void* value, bool set) override {
        Note(id, set);
        return m_filter.AccessProperty(id, value, set);
    }
    NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) override {
        Note(id, set);
        return m_filter.AccessPropertyBuffer(id, buffer, length, set);
    }
    std::vector<ULONG> sets;

  private:
    void Note(ULONG id, bool set) {
        if (set) {
            sets.push_back(id);
        }
    }
    kv::proppage::FilterItems m_filter;
};

class PageTest : public properties_test::PropertyTest {
  protected:
    // Opens the container as the frame does and lets its first ticks run (page creation at
    // 100 ms, status and tooltips at 1000 ms, the children's first ticks).
    void OpenPages() {
        m_items = std::make_unique<RecordedItems>(m_filter);
        m_page = std::make_unique<ContainerPage>(*m_items);
        m_page->InitDialog();
        m_page->Activate();
        m_page->RunTimersUntil(1100);
        ASSERT_NE(m_page->Driver(), nullptr);
        m_items->sets.clear();
    }
    void TearDown() override {
        m_page.reset();
        m_items.reset();
        PropertyTest::TearDown();
    }
    // A user's click: a check box toggles first, then the control tells its page.
    static void Click(kv::proppage::PageBase& page, int id) {
        auto& control = page.Model().At(id);
        ASSERT_TRUE(control.enabled) << "control " << id << " is disabled";
        if (control.kind == kv::proppage::ControlKind::CheckBox) {
            control.value = control.value ? 0 : 1;
        }
        page.OnCommand(id);
    }

    std::unique_ptr<RecordedItems> m_items;
    std::unique_ptr<ContainerPage> m_page;
};

TEST_F(PageTest, Item19SelectsTheLanguageTheContainerAndPagesOpenIn) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, 2);
    OpenPages();
    const auto& selector = m_page->Model().At(ContainerPage::kLanguage);
    EXPECT_EQ(selector.items[static_cast<size_t>(selector.value)], "CHT");
    EXPECT_EQ(m_page->Model().At(ContainerPage::kTabDevice).caption, "裝置屬性");
    EXPECT_EQ(m_page->Driver()->Model().At(DriverPage::kDefault).caption, "預設值");

    // Choosing CHS writes item 19; the driver page has no simplified texts and keeps its own.
    m_page->Model().At(ContainerPage::kLanguage).value = 1;
    m_page->OnCommand(ContainerPage::kLanguage);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE), 1u);
    EXPECT_EQ(m_page->Model().At(ContainerPage::kTabDevice).caption, "设备属性");
    EXPECT_EQ(m_page->Driver()->Model().At(DriverPage::kDefault).caption, "預設值");

    m_page->Model().At(ContainerPage::kLanguage).value = 0;
    m_page->OnCommand(ContainerPage::kLanguage);
    EXPECT_EQ(m_page->Driver()->Model().At(DriverPage::kDefault).caption, "Default");
    EXPECT_EQ(m_page->CurrentLanguage(), Language::English);
}

TEST_F(PageTest, StatusPanelLinesAfterTheFirstRefresh) {
    Start(0x7E31, 0x6522);
    OpenPages();
    const std::string status = m_page->Model().At(ContainerPage::kSignalStatus).caption;
    EXPECT_EQ(status.rfind(": ", 0), 0u) << status;
    EXPECT_EQ(m_page->Model().At(ContainerPage::kCardInfo).caption.rfind(": SN", 0), 0u);
    EXPECT_FALSE(m_page->Model().At(ContainerPage::kTabReceiver).enabled);
    EXPECT_EQ(m_page->Model().At(ContainerPage::kSignalStatus).tooltip.rfind("(210 : RESOLUTION )", 0), 0u);
}

TEST_F(PageTest, DefaultWrites128ToTheSixColourItems) {
    Start(0x7E31, 0x6522);
    for (ULONG id = 344; id <= 349; ++id) {
        SetWord(id, 40);
    }
    OpenPages();
    Click(*m_page, ContainerPage::kTabDriver);
    EXPECT_TRUE(m_page->Driver()->Model().Visible());
    Click(*m_page->Driver(), DriverPage::kDefault);
    for (ULONG id = 344; id <= 349; ++id) {
        EXPECT_EQ(GetWord(id) & 0x3FFFFFFF, 128u) << "item " << id;
    }
    EXPECT_EQ(m_page->Driver()->Model().At(19303).caption, "128");
    const auto& lines = m_page->Signals().debugLines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RGB_RESET_TO_DEFAULT"), lines.end());
}

TEST_F(PageTest, TrackBarWritesItsItemAndTheCheckBoxesTheirs) {
    Start(0x7E31, 0x6522);
    OpenPages();
    DriverPage& page = *m_page->Driver();
    page.OnHScroll(19314, 77);
    EXPECT_EQ(GetWord(347) & 0x3FFFFFFF, 77u);
    EXPECT_EQ(page.Model().At(19315).caption, "77");
    const bool before = page.Model().Checked(35005);
    Click(page, 35005);
    EXPECT_EQ(GetWord(13), before ? 0u : 1u);
    // Controls the template disables cannot be used.
    EXPECT_FALSE(page.Model().At(1131).enabled);
    EXPECT_TRUE(page.Model().At(35012).enabled);
}

TEST_F(PageTest, PostResolutionWithWidthZeroBeepsAndWritesNothing) {
    Start(0x7E31, 0x6522);
    OpenPages();
    EncoderPage& page = *m_page->Encoder();
    page.Model().SetText(EncoderPage::kPostWidth, "0");
    page.Model().SetText(EncoderPage::kPostHeight, "1080");
    Click(page, EncoderPage::kPostApply);
    ASSERT_EQ(m_page->Signals().beeps.size(), 1u);
    EXPECT_EQ(m_page->Signals().beeps[0].frequency, 523u);
    EXPECT_EQ(m_page->Signals().beeps[0].milliseconds, 100u);
    EXPECT_TRUE(m_items->sets.empty());

    page.Model().SetText(EncoderPage::kPostWidth, "1280");
    page.Model().SetText(EncoderPage::kPostHeight, "720");
    Click(page, EncoderPage::kPostApply);
    EXPECT_EQ(m_items->sets, std::vector<ULONG>{401});
    EXPECT_EQ(m_page->Signals().beeps.size(), 1u);
}

TEST_F(PageTest, FilterRequestsCarryOneWordOrAWholeRecord) {
    Start(0x7E31, 0x6522);
    kv::proppage::FilterItems items(m_filter);
    ULONG version = 0;
    EXPECT_EQ(items.AccessProperty(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, &version, false), STATUS_SUCCESS);
    EXPECT_EQ(version, 0x1100CA00u);

    // An item with no get: the request fails and the caller's value stays as it was.
    ULONG untouched = 0x5A5A5A5A;
    EXPECT_FALSE(
        NT_SUCCESS(items.AccessProperty(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_KEY_FRAME, &untouched, false)));
    EXPECT_EQ(untouched, 0x5A5A5A5Au);

    CUSTOM_TIMING_RECORD entry = {1, 2, 1280, 720, 110, 5, 40, 5, 1650, 750, 1, 1, 60};
    static_assert(sizeof(entry) == 26);
    ASSERT_EQ(items.AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &entry, 26, true),
              STATUS_SUCCESS);
    CUSTOM_TIMING_RECORD select{};
    select.Table = static_cast<SHORT>(0x8001);
    select.Entry = static_cast<SHORT>(0x8002);
    ASSERT_EQ(items.AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &select, 26, true),
              STATUS_SUCCESS);
    CUSTOM_TIMING_RECORD read{};
    ASSERT_EQ(items.AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &read, 26, false),
              STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&read, &entry, sizeof(entry)), 0);
}

TEST_F(PageTest, DeactivationStopsEveryTimer) {
    Start(0x7E31, 0x6522);
    OpenPages();
    EXPECT_FALSE(m_page->Timers().empty());
    m_page->Deactivate();
    EXPECT_TRUE(m_page->Timers().empty());
}

}  // namespace
