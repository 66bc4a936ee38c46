// The property page as the tools open it: created through the class store from its registered
// CLSID on the started device's filter object. kvprops draws it with Qt under the offscreen
// platform (one screenshot per language, not blank in the page area, the status panel and the tab
// buttons shown as the window layer holds them); kvcap pages lists the same windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/com/ClassesRoot.h"
#include "platform/com/ComModule.h"
#include "platform/registry/RegistryHost.h"
#include "platform/ui/WindowModel.h"
#include "proppage/ICustomProperty.h"
#include "tests/tools/kvcap_process.h"
#include "tools/kvprops/FrameWindow.h"
#include "tools/kvprops/LeakSuppressions.h"
#include "tools/kvprops/PageSession.h"

namespace {

namespace fs = std::filesystem;

// Control ids of the status panel lines, each expected to read ": …" after the first status
// refresh.
constexpr int kStatusLines[] = {19101, 19102, 19103, 19005, 19007, 19009, 19104};
constexpr int kTabDevice = 19127;
constexpr int kTabReceiver = 19136;
constexpr int kTabDriver = 19146;
constexpr int kLanguageSelector = 19211;
// Milliseconds of timer ticks handed to Screenshot. The status captions and the child pages
// checked below are expected to exist by then.
constexpr ULONG kFirstTicksMs = 1100;

// mkdtemp replaces the XXXXXX suffix in place and creates the directory. On failure the result is
// an empty path, and later steps on it fail.
fs::path MakeTempDir(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// One QApplication for the whole process, created on the first call. argc and argv are static
// because Qt keeps referring to them for the application's lifetime. Setting QT_QPA_PLATFORM
// matters only before that first construction, which makes the tests run without a display.
QApplication& App() {
    static int argc = 1;
    static char name[] = "page_tools_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Returns the caption that the window layer holds for the handle, or an empty string when the
// handle cannot be described.
std::u16string Caption(HWND hwnd) {
    kv::ui::WindowState state;
    return kv::ui::DescribeWindow(hwnd, state) ? state.caption : std::u16string();
}

// What a region of the screenshot holds: how many colours, and how many pixels differ from the
// most common one (the background).
struct Ink {
    size_t colours = 0;
    double inked = 0.0;  // share of the region's pixels
};

// Clips the region to the image and counts each pixel colour; Qt's right() and bottom() are
// inclusive, hence the <=. The most frequent colour is taken as background. Example: 90 white and
// 10 dark pixels give colours 2 and inked 10/100 = 0.1. A region outside the image gives 0 and
// 0.0.
Ink InkOf(const QImage& image, const QRect& region) {
    std::map<QRgb, size_t> counts;
    const QRect area = region.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    size_t background = 0;
    size_t total = 0;
    for (const auto& [colour, count] : counts) {
        background = std::max(background, count);
        total += count;
    }
    return Ink{counts.size(),
               total == 0 ? 0.0 : static_cast<double>(total - background) / static_cast<double>(total)};
}

// The component registered in a scratch store, and the device started with its filter object
// open, once for every case.
class PageTools : public ::testing::Test {
  protected:
    // The order matters. The store directory is set before the class store is reloaded, so
    // registration writes into the scratch store. The module registers itself next, and the
    // session opens on that same store. Failures are only recorded here; SetUp reports them in
    // every case.
    static void SetUpTestSuite() {
        App();
        s_store = MakeTempDir("kv3817-pagetools");
        kv::registry::SetStoreDirectory(s_store);
        kv::com::ReloadClassesRoot();
        s_module = LoadLibraryA(KV_QELPROP_MODULE);
        if (s_module) {
            s_registered = reinterpret_cast<PFN_DllRegisterServer>(
                               GetProcAddress(s_module, "DllRegisterServer"))() == S_OK;
        }
        kvcap::GlobalOptions options;
        options.registry = s_store.string();
        kvcap::Outcome failure;
        // The session is released into a raw static that lives across all cases and is deleted in
        // TearDownTestSuite.
        s_session = kvprops::PageSession::Open(options, failure).release();
        s_failure = failure.reason;
    }
    // Undoes the setup in reverse: the session is dropped before its module is freed, and the
    // registry is flushed and unloaded before the store directory is reset and removed.
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
        if (s_module) {
            FreeLibrary(s_module);
        }
        CoFreeUnusedLibraries();
        kv::registry::FlushAll();
        kv::registry::UnloadAll();
        kv::registry::SetStoreDirectory({});
        kv::com::ReloadClassesRoot();
        std::error_code ignored;
        fs::remove_all(s_store, ignored);
    }
    // Each case stops at its start with the suite's failure reason instead of running against a
    // missing module, registration or session.
    void SetUp() override {
        ASSERT_NE(s_module, nullptr);
        ASSERT_TRUE(s_registered);
        ASSERT_NE(s_session, nullptr) << s_failure;
    }

    static inline fs::path s_store;
    static inline HINSTANCE s_module = nullptr;
    static inline bool s_registered = false;
    static inline kvprops::PageSession* s_session = nullptr;
    static inline std::string s_failure;
};

// index is the value given to SetLanguage, langId goes to SetThreadUILanguage, and selector is the
// text the language combo box must show.
struct LanguageCase {
    const char* name;
    ULONG index;
    LANGID langId;
    const char* selector;
    bool chinese;  // captions in Chinese characters
};

// gtest prints the parameter by its short name instead of as raw bytes.
void PrintTo(const LanguageCase& language, std::ostream* out) {
    *out << language.name;
}

class PageScreenshot : public PageTools, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(PageScreenshot, DrawsTheStatusPanelTabsAndPageLegibly) {
    const LanguageCase& language = GetParam();
    // The language is stored before the window opens, so the container and its pages open with
    // captions in that language.
    ASSERT_EQ(s_session->SetLanguage(language.index), S_OK);
    SetThreadUILanguage(language.langId);
    kvprops::FrameWindow window({"emu:7E31:6522"}, "emu:7E31:6522", false);
    ASSERT_EQ(window.Open(kvprops::kCustomPropertyPage, s_session->FilterObject()), S_OK);
    const fs::path png = s_store / (std::string("page-") + language.name + ".png");
    ASSERT_TRUE(window.Screenshot(kFirstTicksMs, QString::fromStdString(png.string())));

    HWND container = window.Frame().PageWindow();
    ASSERT_NE(container, nullptr);
    QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    // Maps the page widget's origin into the top-level window's coordinates, which the
    // screenshot's pixels are expected to share; the next assertion checks that the area fits
    // inside the image.
    const QPoint origin = window.PageArea().mapTo(&window.Window(), QPoint(0, 0));
    const QRect pageArea(origin, window.PageArea().size());
    ASSERT_TRUE(image.rect().contains(pageArea)) << "the page area lies inside the picture";
    const Ink page = InkOf(image, pageArea);
    // At least 16 colours and more than 1% non-background pixels rule out a blank or flat page
    // area.
    EXPECT_GE(page.colours, 16u) << "text is drawn with anti-aliased shades";
    EXPECT_GT(page.inked, 0.01);

    // Every status line: shown by the window layer, filled by the first status refresh, drawn by
    // a visible label with the same text and ink where it stands.
    for (int id : kStatusLines) {
        // Each line is checked at both layers: visible with ": " text in the window layer, and
        // drawn by a visible QLabel with the same text and more than 2% ink where it stands.
        HWND line = GetDlgItem(container, id);
        ASSERT_NE(line, nullptr) << id;
        EXPECT_TRUE(IsWindowVisible(line)) << id;
        EXPECT_TRUE(Caption(line).starts_with(u": ")) << id;
        auto* label = qobject_cast<QLabel*>(window.Renderer().WidgetOf(line));
        ASSERT_NE(label, nullptr) << id;
        EXPECT_TRUE(label->isVisible()) << id;
        EXPECT_EQ(label->text(), QString::fromStdU16String(Caption(line))) << id;
        const QRect where(label->mapTo(&window.Window(), QPoint(0, 0)), label->size());
        EXPECT_GT(InkOf(image, where).inked, 0.02) << id;
    }
    // The tab buttons with their captions in the language; RECEIVER PROPERTY stays disabled.
    for (int id : {kTabDevice, kTabReceiver, kTabDriver}) {
        HWND tab = GetDlgItem(container, id);
        ASSERT_NE(tab, nullptr) << id;
        EXPECT_TRUE(IsWindowVisible(tab)) << id;
        auto* button = qobject_cast<QPushButton*>(window.Renderer().WidgetOf(tab));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->isVisible()) << id;
        EXPECT_FALSE(button->text().isEmpty()) << id;
        EXPECT_EQ(button->text(), QString::fromStdU16String(Caption(tab))) << id;
        EXPECT_EQ(button->isEnabled(), IsWindowEnabled(tab) != 0) << id;
        const QString caption = button->text();
        // Counts a caption as Chinese if any character falls in U+4E00–U+9FFF, the CJK Unified
        // Ideographs block. ENG cases must have none, and CHS and CHT cases at least one.
        const bool chinese = std::any_of(caption.begin(), caption.end(), [](QChar c) {
            return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
        });
        EXPECT_EQ(chinese, language.chinese) << id;
        const QRect where(button->mapTo(&window.Window(), QPoint(0, 0)), button->size());
        // At least 8 colours where the button stands shows that the button and its text are drawn,
        // not just a plain fill.
        EXPECT_GE(InkOf(image, where).colours, 8u) << id;
    }
    // The receiver tab stays disabled in every language, and the device tab is the checked one
    // when the page opens.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(container, kTabReceiver)));
    EXPECT_TRUE(IsDlgButtonChecked(container, kTabDevice));
    auto* selector =
        qobject_cast<QComboBox*>(window.Renderer().WidgetOf(GetDlgItem(container, kLanguageSelector)));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->currentText(), QString::fromLatin1(language.selector));
    // Index 1 (CHS) needs a Simplified Chinese font family; CHT needs a Traditional one.
    if (language.chinese) {
        EXPECT_FALSE(QFontDatabase::families(language.index == 1 ? QFontDatabase::SimplifiedChinese
                                                                 : QFontDatabase::TraditionalChinese)
                         .isEmpty())
            << "a font that draws the Chinese captions is installed";
    }
    // Closing the frame must destroy the container window as well.
    window.Close();
    EXPECT_FALSE(IsWindow(container));
}

// One case per language; the name generator turns the test names into …/ENG, …/CHS and …/CHT.
INSTANTIATE_TEST_SUITE_P(Languages, PageScreenshot,
                         ::testing::Values(LanguageCase{"ENG", 0, 3081, "ENG", false},
                                           LanguageCase{"CHS", 1, 2052, "CHS", true},
                                           LanguageCase{"CHT", 2, 1028, "CHT", true}),
                         [](const ::testing::TestParamInfo<LanguageCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// The returned value stays 0xDEADBEEF when the interface is missing or the read leaves it
// unfilled, because AccessProperty's result is ignored.
ULONG ReadItem(IUnknown* filter, ULONG id) {
    void* interface = nullptr;
    ULONG value = 0xDEADBEEF;
    if (SUCCEEDED(filter->QueryInterface(IID_ICustomProperty, &interface))) {
        auto* property = static_cast<ICustomProperty*>(interface);
        property->AccessProperty(id, &value, FALSE);
        property->Release();
    }
    return value;
}

// What the user does to the drawn widgets reaches the page as the user's messages: the DRIVER
// PROPERTY tab shows the driver page, "Default" writes 128 to the six colour items and the sliders
// show it, a check box click writes its item, a slider moved writes its item and its text follows.
TEST_F(PageTools, WidgetsDriveThePageAsTheUserDoes) {
    // Index 0 keeps the captions English for this case, whatever an earlier case stored.
    ASSERT_EQ(s_session->SetLanguage(0), S_OK);
    kvprops::FrameWindow window({"emu:7E31:6522"}, "emu:7E31:6522", false);
    ASSERT_EQ(window.Open(kvprops::kCustomPropertyPage, s_session->FilterObject()), S_OK);
    // The screenshot also runs the first ticks, which create the child pages that are looked up
    // below.
    ASSERT_TRUE(window.Screenshot(kFirstTicksMs, QString::fromStdString((s_store / "before.png").string())));
    HWND container = window.Frame().PageWindow();
    auto* driverTab =
        qobject_cast<QPushButton*>(window.Renderer().WidgetOf(GetDlgItem(container, kTabDriver)));
    ASSERT_NE(driverTab, nullptr);
    // A real button click is expected to reach the container as the tab's command and show the
    // driver page.
    driverTab->click();
    kv::ui::WindowState state;
    ASSERT_TRUE(kv::ui::DescribeWindow(container, state));
    HWND driver = nullptr;
    // The driver page is found among the container's children as the dialog with id 19004; if
    // several match, the last one wins.
    for (HWND child : state.children) {
        kv::ui::WindowState page;
        if (kv::ui::DescribeWindow(child, page) && page.isDialog && page.id == 19004) {
            driver = child;
        }
    }
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(IsWindowVisible(driver));
    EXPECT_TRUE(window.Renderer().WidgetOf(driver)->isVisible());
    auto* reset = qobject_cast<QPushButton*>(window.Renderer().WidgetOf(GetDlgItem(driver, 19307)));
    ASSERT_NE(reset, nullptr);
    // Reset is button 19307. After it, the six value texts must read "128", and items 344–349 must
    // hold 128 in their low 30 bits.
    reset->click();
    for (int id : {19303, 19306, 19312, 19315, 19318, 19321}) {
        EXPECT_EQ(Caption(GetDlgItem(driver, id)), u"128") << id;
    }
    for (ULONG id = 344; id <= 349; ++id) {
        EXPECT_EQ(ReadItem(s_session->FilterObject(), id) & 0x3FFFFFFF, 128u) << id;
    }

    // Check box 1112 toggles item 218: zero becomes 1 and any non-zero value becomes 0. Both the
    // widget and the window layer must show the new state, and a second click brings the item back
    // to its first value.
    auto* frameRate = qobject_cast<QCheckBox*>(window.Renderer().WidgetOf(GetDlgItem(driver, 1112)));
    ASSERT_NE(frameRate, nullptr);
    const ULONG before = ReadItem(s_session->FilterObject(), 218);
    frameRate->click();
    EXPECT_EQ(ReadItem(s_session->FilterObject(), 218), before ? 0u : 1u);
    EXPECT_EQ(frameRate->isChecked(), before == 0);
    EXPECT_EQ(IsDlgButtonChecked(driver, 1112), before ? 0u : 1u);
    frameRate->click();
    EXPECT_EQ(ReadItem(s_session->FilterObject(), 218), before);

    auto* red = qobject_cast<QSlider*>(window.Renderer().WidgetOf(GetDlgItem(driver, 19302)));
    ASSERT_NE(red, nullptr);
    // Moving the red slider (19302) must write item 344, and its text 19303 must follow in both
    // the window layer and the QLabel.
    red->setValue(200);
    EXPECT_EQ(ReadItem(s_session->FilterObject(), 344) & 0x3FFFFFFF, 200u);
    EXPECT_EQ(Caption(GetDlgItem(driver, 19303)), u"200");
    auto* redText = qobject_cast<QLabel*>(window.Renderer().WidgetOf(GetDlgItem(driver, 19303)));
    ASSERT_NE(redText, nullptr);
    EXPECT_EQ(redText->text(), QStringLiteral("200"));
    // Resetting again leaves the colour items at 128 for later cases, which share this suite's
    // device.
    reset->click();
    window.Close();
}

// kvprops and kvcap pages as their users run them, on a store the component is registered in.
class PageToolProcesses : public PageTools {
  protected:
    // Runs one tool process, passing the suite's store directory to RunProcess.
    static kvcap_test::ProcessRun Run(std::vector<std::string> args) {
        return kvcap_test::RunProcess(std::move(args), s_store);
    }
};

TEST_F(PageToolProcesses, KvpropsWritesAScreenshotWithoutADisplay) {
    // The device of this process holds the store's writer lock; the tools use a store of their own
    // with the same class registrations.
    const fs::path store = MakeTempDir("kv3817-kvprops");
    // The new store holds only classes.reg, so both tools below find the component's class
    // registrations there.
    fs::copy_file(s_store / "classes.reg", store / "classes.reg");
    const fs::path png = store / "page.png";
    // The child process inherits this environment, so kvprops draws offscreen as well.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto run =
        Run({KVPROPS_PATH, "--registry", store.string(), "--language", "CHT", "--screenshot", png.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(InkOf(image, image.rect()).colours, 16u);

    // kvcap runs on the store kvprops just used, so it must see the language that kvprops stored:
    // 1028, the CHT case's langId above, with the container's selector on "CHT".
    const auto pages = Run({KVCAP_PATH, "--registry", store.string(), "pages", "--json"});
    ASSERT_EQ(pages.exitCode, 0) << pages.err;
    const auto json = nlohmann::json::parse(pages.out);
    EXPECT_EQ(json["language"], 1028) << "kvprops stored its --language in the device";
    ASSERT_GE(json["pages"].size(), 2u);
    EXPECT_EQ(json["pages"][0]["name"], "container");
    bool cht = false;
    // The selector's value is an index into its items, so the entry at that index is compared with
    // "CHT".
    for (const auto& control : json["pages"][0]["controls"]) {
        if (control["id"] == kLanguageSelector) {
            cht = control["items"][control["value"].get<int>()] == "CHT";
        }
    }
    EXPECT_TRUE(cht);
    std::error_code ignored;
    fs::remove_all(store, ignored);
}

// A fresh, empty store holds no registration. kvprops must exit 1 saying "not registered" and
// write no PNG, and kvcap pages must exit 1 pointing to "kvcap register".
TEST_F(PageToolProcesses, BothToolsSayWhenTheComponentIsNotRegistered) {
    const fs::path store = MakeTempDir("kv3817-unregistered");
    const fs::path png = store / "page.png";
    const auto kvprops = Run({KVPROPS_PATH, "--registry", store.string(), "--screenshot", png.string()});
    EXPECT_EQ(kvprops.exitCode, 1);
    EXPECT_NE(kvprops.err.find("not registered"), std::string::npos) << kvprops.err;
    EXPECT_FALSE(fs::exists(png));
    const auto pages = Run({KVCAP_PATH, "--registry", store.string(), "pages"});
    EXPECT_EQ(pages.exitCode, 1);
    EXPECT_NE(pages.err.find("kvcap register"), std::string::npos) << pages.err;
    std::error_code ignored;
    fs::remove_all(store, ignored);
}

}  // namespace
