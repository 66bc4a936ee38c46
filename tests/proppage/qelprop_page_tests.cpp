// The property page as a property frame drives it: created through the class store, given its
// site and the filter object, activated headless; the message loop runs its timers until the
// child pages exist and the status panel is filled, then a user's click reaches the driver.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/com/PropertyPage.h"
#include "platform/kernel/Clock.h"
#include "platform/registry/RegistryHost.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowModel.h"
#include "proppage/ICustomProperty.h"
#include "tests/proppage/page_device.h"

namespace {

constexpr CLSID CLSID_CustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");

// Same fixed-count site as the device test. It must stay alive until SetPageSite(nullptr) is
// called.
struct Site final : IPropertyPageSite {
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
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        *locale = 0;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// A dialog window `id` among `parent`'s children, or among the top-level windows.
HWND FindDialog(HWND parent, int id) {
    // With a parent, the top-level list is replaced by the parent's direct children. Either way,
    // the first dialog with a matching id wins.
    std::vector<HWND> candidates = kv::ui::TopLevelWindows();
    if (parent) {
        kv::ui::WindowState state;
        kv::ui::DescribeWindow(parent, state);
        candidates = state.children;
    }
    for (HWND hwnd : candidates) {
        kv::ui::WindowState state;
        if (kv::ui::DescribeWindow(hwnd, state) && state.isDialog && state.id == id) {
            return hwnd;
        }
    }
    return nullptr;
}

// Capped at 255 characters. The zeroed buffer yields an empty string when nothing is written.
std::u16string ItemText(HWND dialog, int id) {
    WCHAR text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

TEST(QelpropPage, OpensInAFrameAndAClickOnDefaultReachesTheDriver) {
    // The clock runs 200 times faster so the page's timers fire soon. It is reset to 1.0 at the
    // end.
    kv::clock::SetSpeed(200.0);
    std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-page-XXXXXX").string();
    // mkdtemp fills in the XXXXXX, and `pattern` is then used for the store directory and the
    // cleanup.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    kv::registry::SetStoreDirectory(pattern);
    kv::com::ReloadClassesRoot();
    HINSTANCE module = LoadLibraryA(KV_QELPROP_MODULE);
    ASSERT_NE(module, nullptr);
    // The page class is found by CoCreateInstance only after this registration, in the store just
    // loaded.
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    {
        // The device lives in the inner block so that it and all interfaces are gone before the
        // module is freed.
        page_test::StartedDevice device;
        ASSERT_TRUE(device.Started());
        IUnknown* filter = nullptr;
        ASSERT_EQ(kv::com::CreateKsFilterObject(device.FilterPath(), {CUSTOM_PROPSETID}, &filter), S_OK);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_CustomPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   &object),
                  S_OK);
        auto* page = static_cast<IPropertyPage*>(object);
        Site site;
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        ASSERT_EQ(page->SetObjects(1, &filter), S_OK);
        const RECT rect{0, 0, 680, 660};
        // A null parent makes Activate create the top-level container, dialog 1110, which
        // FindDialog(nullptr, ...) finds.
        ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
        HWND container = FindDialog(nullptr, 1110);
        ASSERT_NE(container, nullptr);

        HWND driver = nullptr;
        // The driver page 19004 is made by a timer, and the card-info edit 19102 starts with ":
        // SN" only after a status refresh. The loop pumps until both hold.
        kv::ui::RunMessageLoop([&] {
            driver = FindDialog(container, 19004);
            return driver != nullptr && ItemText(container, 19102).starts_with(u": SN");
        });
        ASSERT_NE(driver, nullptr);
        // Control 19136 on the container stays disabled once the pages are up.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(container, 19136)));

        // BM_CLICK is sent, not posted, so the button's writes reach the driver before the reads
        // below.
        SendDlgItemMessageW(driver, 19307, BM_CLICK, 0, 0);
        void* interface = nullptr;
        // The result is checked through the filter's own ICustomProperty, independent of the page.
        ASSERT_EQ(filter->QueryInterface(IID_ICustomProperty, &interface), S_OK);
        auto* property = static_cast<ICustomProperty*>(interface);
        // Reads items 344 through 349, six in all. The mask drops the top two bits and compares
        // the low 30, so 0xC0000080 would still pass as 128.
        for (ULONG id = 344; id <= 349; ++id) {
            ULONG value = 0;
            EXPECT_EQ(property->AccessProperty(id, &value, FALSE), S_OK);
            EXPECT_EQ(value & 0x3FFFFFFF, 128u) << "item " << id;
        }
        // The driver page's edit 19303 shows the same 128 that the items now hold.
        EXPECT_EQ(ItemText(driver, 19303), u"128");
        property->Release();

        // Teardown reverses setup: deactivate, detach the objects and the site, then release the
        // page and the filter.
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        page->SetPageSite(nullptr);
        page->Release();
        filter->Release();
    }
    // The module is freed before the store is reset and the classes root reloaded, restoring the
    // state from before the test.
    FreeLibrary(module);
    CoFreeUnusedLibraries();
    kv::registry::SetStoreDirectory({});
    kv::com::ReloadClassesRoot();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    kv::clock::SetSpeed(1.0);
}

}  // namespace
