// The property frame: site, creation of the page through the class store, activation and the
// frame's buttons.
#include "platform/com/PropertyFrame.h"

#include <algorithm>
#include <vector>

#include "platform/com/ComModule.h"
#include "platform/ui/WindowModel.h"

namespace kv::com {

// The frame's side of the page: the page holds it between SetPageSite(site) and SetPageSite(null);
// it lives as long as the frame, so its count only guards against a page that over-releases.
class PropertyFrame::Site final : public IPropertyPageSite {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return m_cRef > 1 ? --m_cRef : 1; }
    STDMETHODIMP OnStatusChange(DWORD /*flags*/) override {
        if (m_statusChanged) {
            m_statusChanged();
        }
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) {
            return E_POINTER;
        }
        *locale = GetThreadUILanguage();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) {
            *container = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG* /*msg*/) override { return S_FALSE; }

    std::function<void()> m_statusChanged;

  private:
    ULONG m_cRef = 1;
};

namespace {

// The dialogs directly below `parent` (the top-level windows without one).
std::vector<HWND> Dialogs(HWND parent) {
    std::vector<HWND> windows = kv::ui::TopLevelWindows();
    if (parent) {
        kv::ui::WindowState state;
        windows = kv::ui::DescribeWindow(parent, state) ? state.children : std::vector<HWND>{};
    }
    std::erase_if(windows, [](HWND hwnd) {
        kv::ui::WindowState state;
        return !kv::ui::DescribeWindow(hwnd, state) || !state.isDialog;
    });
    return windows;
}

}  // namespace

PropertyFrame::PropertyFrame() : m_site(std::make_unique<Site>()) {}

PropertyFrame::~PropertyFrame() {
    Close();
}

HRESULT PropertyFrame::Open(REFCLSID clsid, IUnknown* object, HWND parent) {
    if (!object) {
        return E_POINTER;
    }
    Close();
    void* created = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, &created);
    if (FAILED(hr)) {
        return hr;
    }
    m_page = static_cast<IPropertyPage*>(created);
    if (FAILED(hr = m_page->SetPageSite(m_site.get()))) {
        Close();
        return hr;
    }
    if (FAILED(hr = m_page->SetObjects(1, &object))) {
        Close();
        return hr;
    }
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    if (FAILED(hr = m_page->GetPageInfo(&info))) {
        Close();
        return hr;
    }
    m_title = info.pszTitle ? std::u16string(info.pszTitle) : std::u16string();
    m_size = info.size;
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    // The page makes its dialog itself; it is the one dialog that was not there before.
    const std::vector<HWND> before = Dialogs(parent);
    const RECT rect{0, 0, m_size.cx, m_size.cy};
    if (FAILED(hr = m_page->Activate(parent, &rect, FALSE))) {
        Close();
        return hr;
    }
    m_active = true;
    for (HWND hwnd : Dialogs(parent)) {
        if (std::find(before.begin(), before.end(), hwnd) == before.end()) {
            m_window = hwnd;
        }
    }
    m_page->Show(SW_SHOW);
    return S_OK;
}

HWND PropertyFrame::PageWindow() const {
    return IsWindow(m_window) ? m_window : nullptr;
}

bool PropertyFrame::Dirty() const {
    return m_page && m_page->IsPageDirty() == S_OK;
}

void PropertyFrame::SetStatusChanged(std::function<void()> callback) {
    m_site->m_statusChanged = std::move(callback);
}

HRESULT PropertyFrame::Apply() {
    if (!m_page) {
        return E_UNEXPECTED;
    }
    const HRESULT hr = m_page->Apply();
    if (m_site->m_statusChanged) {
        m_site->m_statusChanged();
    }
    return hr;
}

HRESULT PropertyFrame::Ok() {
    // A page that refuses its changes stays open with them, as a frame keeps a page whose Apply
    // failed.
    const HRESULT hr = Apply();
    if (SUCCEEDED(hr)) {
        Close();
    }
    return hr;
}

void PropertyFrame::Close() {
    if (!m_page) {
        return;
    }
    IPropertyPage* page = m_page;
    m_page = nullptr;
    if (m_active) {
        page->Deactivate();
        m_active = false;
    }
    m_window = nullptr;
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    page->Release();
}

}  // namespace kv::com
