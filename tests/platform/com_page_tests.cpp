// The property page base as a property frame drives it: site, objects, activation with the
// dialog's messages, the dirty flag and Apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/PropertyPage.h"
#include "platform/ui/Resources.h"

namespace {

// One 320 by 240 dialog, id 500, with a single button of id 1; the page treats a click on that id
// as a change. String 7 is the title id the page is built with, and GetPageInfo reads the title
// from here.
const ControlTemplate kControls[] = {{1, ControlKind::Button, {0, 0, 50, 20}, u"Apply me"}};
const DialogTemplate kDialogs[] = {{500, {0, 0, 320, 240}, u"", kControls}};
const StringEntry kStrings[] = {{7, u"Custom Properties"}};
const StringTable kTables[] = {{3081, kStrings}};
const ResourceTable kResources{kDialogs, kTables};
// Only the address of this variable matters. It gives a distinct non-null HINSTANCE under which
// the resources are registered.
int g_instanceTag;

// Keeps its reference count as a plain counter, so the test can check that the page releases every
// reference it took on the site. Each OnStatusChange flag is recorded in order.
class Site final : public IPropertyPageSite {
  public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    ULONG references = 0;
    std::vector<DWORD> changes;
};

// Records the operations the base calls; a click makes it dirty.
class TestPage final : public CBasePropertyPage {
  public:
    TestPage() : CBasePropertyPage(u"TestPage", nullptr, 500, 7) {}
    std::vector<std::string> calls;
    HWND Window() const { return m_hwnd; }

  protected:
    HRESULT OnConnect(IUnknown*) override { return Note("connect"); }
    HRESULT OnDisconnect() override { return Note("disconnect"); }
    HRESULT OnActivate() override { return Note("activate"); }
    HRESULT OnDeactivate() override { return Note("deactivate"); }
    HRESULT OnApplyChanges() override { return Note("apply"); }
    // Every message returns TRUE. A command from control id 1 calls SetDirty, which the site then
    // sees as a PROPPAGESTATUS_DIRTY change.
    INT_PTR OnReceiveMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_INITDIALOG) {
            Note("init");
        } else if (message == WM_DESTROY) {
            Note("destroy");
        } else if (message == WM_COMMAND && LOWORD(wParam) == 1) {
            SetDirty();
        }
        return TRUE;
    }

  private:
    HRESULT Note(const char* call) {
        calls.emplace_back(call);
        return S_OK;
    }
};

TEST(PropertyPage, FrameDrivesTheDialogAndApplyOnlyWhenDirty) {
    const auto instance = reinterpret_cast<HINSTANCE>(&g_instanceTag);
    // The server instance and the resources share one handle, so the base finds the dialog and the
    // title string under it.
    ServerSetInstance(instance);
    RegisterModuleResources(instance, &kResources);
    Site site;
    auto* page = new TestPage;
    page->NonDelegatingAddRef();
    void* interfacePointer = nullptr;
    // The page holds one non-delegating reference and the interface pointer holds another. Each is
    // released on its own at the end.
    ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, &interfacePointer), S_OK);
    auto* propertyPage = static_cast<IPropertyPage*>(interfacePointer);

    PROPPAGEINFO info{};
    ASSERT_EQ(propertyPage->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Custom Properties");
    EXPECT_EQ(info.size.cx, 320);
    // The title is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(info.pszTitle);

    ASSERT_EQ(propertyPage->SetPageSite(&site), S_OK);
    // A second site while one is already set is refused. The site must be cleared with nullptr
    // first.
    EXPECT_EQ(propertyPage->SetPageSite(&site), E_UNEXPECTED);
    IUnknown* object = propertyPage;
    // The page itself serves as the connected object; OnConnect here only records the call.
    ASSERT_EQ(propertyPage->SetObjects(1, &object), S_OK);
    const RECT rect{0, 0, 320, 240};
    // Activate creates the dialog window, which is why init falls between connect and activate. A
    // second Activate while active is refused.
    ASSERT_EQ(propertyPage->Activate(nullptr, &rect, FALSE), S_OK);
    EXPECT_EQ(propertyPage->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);
    ASSERT_EQ(propertyPage->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(page->Window()));

    EXPECT_EQ(propertyPage->IsPageDirty(), S_FALSE);
    // A clean page is not passed to OnApplyChanges, so apply appears only once in the expected
    // calls.
    EXPECT_EQ(propertyPage->Apply(), S_OK);  // clean: nothing to apply
    SendMessageW(page->Window(), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
    EXPECT_EQ(propertyPage->IsPageDirty(), S_OK);
    EXPECT_EQ(site.changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
    EXPECT_EQ(propertyPage->Apply(), S_OK);
    EXPECT_EQ(propertyPage->IsPageDirty(), S_FALSE);

    HWND hwnd = page->Window();
    // Deactivate destroys the window, which gives the order deactivate, then destroy.
    ASSERT_EQ(propertyPage->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(hwnd));
    ASSERT_EQ(propertyPage->SetObjects(0, nullptr), S_OK);
    ASSERT_EQ(propertyPage->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.references, 0u);
    const std::vector<std::string> expected = {"connect",    "init",    "activate",  "apply",
                                               "deactivate", "destroy", "disconnect"};
    EXPECT_EQ(page->calls, expected);

    propertyPage->Release();
    page->NonDelegatingRelease();
    // The page was the only live CUnknown, so the count returns to zero.
    EXPECT_EQ(CUnknown::ObjectsActive(), 0);
    RegisterModuleResources(instance, nullptr);
}

}  // namespace
