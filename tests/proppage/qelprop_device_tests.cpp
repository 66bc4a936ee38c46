// The device page and the settings file in a property frame: the windows the page makes for its
// device and receiver pages, the hot key that opens the register tool, the eight-digit edits, and
// the INI buttons with their file dialogs and message boxes, all through the window layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/com/PropertyPage.h"
#include "platform/kernel/Clock.h"
#include "platform/registry/RegistryHost.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WindowModel.h"
#include "proppage/ICustomProperty.h"
#include "tests/proppage/page_device.h"

namespace {

constexpr CLSID CLSID_CustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");

// Minimal page site for the frame. AddRef and Release return fixed counts and free nothing, so the
// stack object must outlive the page's use of it. The test hands the page a null site before the
// block ends.
struct FrameSite final : IPropertyPageSite {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPropertyPageSite)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    // The page is given locale 0 whenever it asks.
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        *locale = 0;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// Searches only the direct children that DescribeWindow lists for `parent` and returns the first
// dialog whose id matches, or nullptr when none does.
HWND ChildDialog(HWND parent, int id) {
    kv::ui::WindowState state;
    kv::ui::DescribeWindow(parent, state);
    for (HWND hwnd : state.children) {
        kv::ui::WindowState child;
        if (kv::ui::DescribeWindow(hwnd, child) && child.isDialog && child.id == id) {
            return hwnd;
        }
    }
    return nullptr;
}

// Same search as ChildDialog, but over the top-level windows. The container that Activate makes
// with no parent is found here.
HWND TopDialog(int id) {
    for (HWND hwnd : kv::ui::TopLevelWindows()) {
        kv::ui::WindowState state;
        if (kv::ui::DescribeWindow(hwnd, state) && state.isDialog && state.id == id) {
            return hwnd;
        }
    }
    return nullptr;
}

// Reads at most 255 characters plus the terminator, so longer text is cut. The zeroed buffer gives
// an empty string if nothing is written.
std::u16string Text(HWND dialog, int id) {
    WCHAR text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

TEST(QelpropDevicePage, HotKeyEditsAndSettingsFileInAFrame) {
    // Speeds the platform clock by 200 so the page's timers come due quickly. The speed is set
    // back to 1.0 at the end of the test.
    kv::clock::SetSpeed(200.0);
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then names the real directory. That
    // directory is used for drive D, the registry store and the final removal.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-device-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    ::setenv("KV_DRIVE_D", (dir / "d").c_str(), 1);
    // Registrations go to a store in the temporary directory, and the classes root is reloaded to
    // read it. Both steps are undone in the same pairing after the module is freed.
    kv::registry::SetStoreDirectory(pattern);
    kv::com::ReloadClassesRoot();
    HINSTANCE module = LoadLibraryA(KV_QELPROP_MODULE);
    ASSERT_NE(module, nullptr);
    // Registration must succeed before CoCreateInstance can find the page's class in the reloaded
    // classes root.
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    {
        // The inner block ends the device's life, with every interface released, before
        // FreeLibrary unloads the module.
        page_test::StartedDevice device;
        ASSERT_TRUE(device.Started());
        IUnknown* filter = nullptr;
        // The filter object is created with the custom property set, so the page can reach the
        // driver's items through it.
        ASSERT_EQ(kv::com::CreateKsFilterObject(device.FilterPath(), {CUSTOM_PROPSETID}, &filter), S_OK);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_CustomPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   &object),
                  S_OK);
        auto* page = static_cast<IPropertyPage*>(object);
        FrameSite site;
        // The order matters: site, then objects, then Activate. Activate with a null parent makes
        // a top-level container dialog, id 1110.
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        ASSERT_EQ(page->SetObjects(1, &filter), S_OK);
        const RECT rect{0, 0, 680, 660};
        ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
        HWND container = TopDialog(1110);
        ASSERT_NE(container, nullptr);
        HWND devicePage = nullptr;
        HWND receiverPage = nullptr;
        // Keeps pumping messages while the lambda returns false. The child pages appear from the
        // page's timers, and the card-info edit 19102 fills only after the status refresh, so both
        // are waited for.
        kv::ui::RunMessageLoop([&] {
            devicePage = ChildDialog(container, 19003);
            receiverPage = ChildDialog(container, 19006);
            return devicePage != nullptr && Text(container, 19102).starts_with(u": SN");
        });
        ASSERT_NE(devicePage, nullptr);
        ASSERT_NE(receiverPage, nullptr);
        EXPECT_TRUE(IsWindowVisible(devicePage));
        // The receiver page already exists as a child of the container but stays hidden.
        EXPECT_FALSE(IsWindowVisible(receiverPage));
        EXPECT_EQ(Text(devicePage, 33001), u"1/COMPOSITE");

        // Ctrl+D shows the register tool; its edits take eight digits.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(devicePage, 19104)));
        // Hot key 1 on the container reveals control 19104 on the device page, which was hidden
        // just before.
        kv::ui::UserHotKey(container, 1);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(devicePage, 19104)));
        // Nine digits are typed and the ninth is dropped, leaving "12345678".
        kv::ui::UserType(GetDlgItem(devicePage, 40004), u"123456789");
        EXPECT_EQ(Text(devicePage, 40004), u"12345678");

        // ">" with the dialog answered: the file is written; "<" of a bad file: a message box.
        kv::ui::TakePrompts();
        // The file dialog answer below returns this path for every file dialog until it is
        // cleared, so both the save and the load use the same file.
        const std::string saved = (dir / "saved.ini").string();
        kv::ui::SetFileDialogAnswer([&](const kv::ui::UserPrompt&) {
            return std::optional<std::u16string>(std::u16string(saved.begin(), saved.end()));
        });
        // Button 19233 saves the INI file to the answered path, so the file exists afterwards.
        kv::ui::UserClick(GetDlgItem(container, 19233));
        EXPECT_TRUE(std::filesystem::exists(saved));
        // The file is overwritten with a non-number for MirrorVertical, which the load must
        // refuse.
        std::ofstream(saved) << "[VideoDevice]\nMirrorVertical=maybe\n";
        kv::ui::UserClick(GetDlgItem(container, 19232));
        // The answer is cleared so that file dialogs opened later get no scripted reply.
        kv::ui::SetFileDialogAnswer(nullptr);
        // TakePrompts hands over and clears what was recorded. The earlier call emptied the list,
        // so only the save, the load and the resulting message box remain.
        const auto prompts = kv::ui::TakePrompts();
        ASSERT_EQ(prompts.size(), 3u);
        EXPECT_EQ(prompts[0].kind, kv::ui::UserPrompt::Kind::SaveFile);
        EXPECT_EQ(prompts[0].caption, u"Save INI File");
        const std::string driveD = (dir / "d").string();
        // The save dialog opens in the directory that KV_DRIVE_D names.
        EXPECT_EQ(prompts[0].initialDir, std::u16string(driveD.begin(), driveD.end()));
        EXPECT_EQ(prompts[1].kind, kv::ui::UserPrompt::Kind::OpenFile);
        EXPECT_EQ(prompts[2].kind, kv::ui::UserPrompt::Kind::MessageBox);
        EXPECT_EQ(prompts[2].caption, u"Load INI File");
        EXPECT_NE(prompts[2].text.find(u"is not a decimal number"), std::u16string::npos);

        // Teardown runs in the reverse order of setup: deactivate, drop the objects, drop the
        // site, then release the page and the filter.
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        page->SetPageSite(nullptr);
        page->Release();
        filter->Release();
    }
    // CoFreeUnusedLibraries follows FreeLibrary so that a module held by the class store is
    // unloaded too.
    FreeLibrary(module);
    CoFreeUnusedLibraries();
    kv::registry::SetStoreDirectory({});
    kv::com::ReloadClassesRoot();
    ::unsetenv("KV_DRIVE_D");
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    kv::clock::SetSpeed(1.0);
}

}  // namespace
