// The property page plumbing: site, objects, the dialog's life and the dirty flag.
#include "platform/com/PropertyPage.h"

#include <cstring>

#include "platform/com/ClassFactory.h"
#include "platform/ui/Resources.h"

// The name goes to CUnknown, which counts the page as live in the module; `outer` makes the page
// an aggregated part of that object.
CBasePropertyPage::CBasePropertyPage(const WCHAR* name, IUnknown* outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

// A page released while still active loses its dialog here without OnDeactivate. A site the frame
// never cleared with SetPageSite(null) is released here.
CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) {
        DestroyWindow(m_hwnd);
    }
    if (m_pPageSite) {
        m_pPageSite->Release();
    }
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualGUID(riid, IID_IPropertyPage)) {
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        if (m_pPageSite) {
            return E_UNEXPECTED;
        }
        m_pPageSite = site;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) {
            return E_UNEXPECTED;
        }
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, const RECT* rect, BOOL /*modal*/) {
    if (!rect) {
        return E_POINTER;
    }
    if (m_hwnd) {
        return E_UNEXPECTED;
    }
    // During WM_INITDIALOG inside this call, m_hwnd is still null; only m_Dlg, set by DialogProc,
    // names the dialog by then.
    HWND hwnd = CreateDialogParamW(ServerInstance(), m_DialogId, parent, &CBasePropertyPage::DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        return E_OUTOFMEMORY;
    }
    m_hwnd = hwnd;
    // OnActivate already sees m_hwnd set. The dialog is moved to `rect` only after OnActivate
    // succeeds.
    const HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return hr;
    }
    Move(rect);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    const HRESULT hr = OnDeactivate();
    if (FAILED(hr)) {
        return hr;
    }
    // m_hwnd is cleared before the window goes, so OnReceiveMessage for WM_DESTROY already finds
    // the page inactive. A failed OnDeactivate keeps the dialog and m_hwnd.
    HWND hwnd = m_hwnd;
    m_hwnd = nullptr;
    DestroyWindow(hwnd);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    const std::u16string title =
        kv::ui::LoadResourceString(ServerInstance(), GetThreadUILanguage(), static_cast<UINT>(m_TitleId));
    // The buffer holds the terminator too; the caller frees it with CoTaskMemFree, even for an
    // empty title.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(WCHAR)));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, title.c_str(), (title.size() + 1) * sizeof(WCHAR));
    const DialogTemplate* dialog = kv::ui::FindDialog(ServerInstance(), m_DialogId);
    // The size is the template's own rectangle: for example, a rect of (0, 0, 200, 120) gives 200
    // by 120. A dialog not found in the resources gives 0 by 0.
    const SIZE size =
        dialog ? SIZE{dialog->rect.right - dialog->rect.left, dialog->rect.bottom - dialog->rect.top}
               : SIZE{0, 0};
    *info = PROPPAGEINFO{sizeof(PROPPAGEINFO), copy, size, nullptr, nullptr, 0};
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 0) {
        // A disconnect with nothing connected is S_OK and does not call OnDisconnect.
        if (!m_bObjectSet) {
            return S_OK;
        }
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    if (count != 1) {
        return E_UNEXPECTED;
    }
    if (!objects || !objects[0]) {
        return E_POINTER;
    }
    // On a reconnect, the result of OnDisconnect is not checked; only OnConnect's result is
    // returned.
    if (m_bObjectSet) {
        m_bObjectSet = FALSE;
        OnDisconnect();
    }
    const HRESULT hr = OnConnect(objects[0]);
    // A failed OnConnect leaves no object set, so Apply then gives E_UNEXPECTED.
    m_bObjectSet = SUCCEEDED(hr) ? TRUE : FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT show) {
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    // Only these three show commands are passed to the window; others are refused before
    // ShowWindow.
    if (show != SW_SHOW && show != SW_SHOWNORMAL && show != SW_HIDE) {
        return E_INVALIDARG;
    }
    ShowWindow(m_hwnd, static_cast<int>(show));
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(const RECT* rect) {
    if (!rect) {
        return E_POINTER;
    }
    if (!m_hwnd) {
        return E_UNEXPECTED;
    }
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) {
        return E_UNEXPECTED;
    }
    // A clean page succeeds without calling OnApplyChanges. After a failure the page stays dirty,
    // so the next Apply tries again.
    if (!m_bDirty) {
        return S_OK;
    }
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) {
        m_bDirty = FALSE;
    }
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR /*helpDir*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG* /*msg*/) {
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown* /*object*/) {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDisconnect() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnActivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnDeactivate() {
    return S_OK;
}

HRESULT CBasePropertyPage::OnApplyChanges() {
    return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*message*/, WPARAM /*wParam*/,
                                            LPARAM /*lParam*/) {
    return 0;
}

void CBasePropertyPage::SetDirty() {
    m_bDirty = TRUE;
    // Without a site, only the flag is set and nobody is told.
    if (m_pPageSite) {
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
}

INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The page pointer arrives as the lParam of CreateDialogParamW. Messages before WM_INITDIALOG
    // find no page and get 0.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    }
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!page) {
        return 0;
    }
    if (message == WM_INITDIALOG) {
        page->m_Dlg = hwnd;
    }
    const INT_PTR result = page->OnReceiveMessage(hwnd, message, wParam, lParam);
    // Clearing the pointer after WM_DESTROY keeps later messages from reaching a page that may be
    // gone.
    if (message == WM_DESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    return result;
}
