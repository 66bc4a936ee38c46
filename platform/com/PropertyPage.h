// CBasePropertyPage, the server base of a property page (the interfaces are in
// PropertyPageInterfaces.h): it does the plumbing (site, dialog creation from the module's
// resources, activation, sizing, dirty flag) and leaves the page its On* operations.
#pragma once

#include "platform/com/PropertyPageInterfaces.h"
#include "platform/com/Unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    // `dialogId`: the page's dialog in the module's resources; `titleId`: its title string.
    CBasePropertyPage(const WCHAR* name, IUnknown* outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A site once (E_UNEXPECTED for a second one without a null in between); null releases it.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    // Creates the dialog (hidden until Show) as a child of `parent` at `rect`, sends it
    // WM_INITDIALOG, calls OnActivate; a failed OnActivate destroys the dialog.
    STDMETHODIMP Activate(HWND parent, const RECT* rect, BOOL modal) override;
    // OnDeactivate, then the dialog is destroyed (WM_DESTROY reaches OnReceiveMessage).
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    // SetObjects(1, &object) connects (OnConnect, after disconnecting a previous object),
    // SetObjects(0, null) disconnects (OnDisconnect); more objects give E_UNEXPECTED.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT show) override;
    STDMETHODIMP Move(const RECT* rect) override;
    // S_OK when dirty, S_FALSE when clean.
    STDMETHODIMP IsPageDirty() override;
    // OnApplyChanges when dirty; clean on success. E_UNEXPECTED without a site or an object.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

  protected:
    virtual HRESULT OnConnect(IUnknown* object);
    virtual HRESULT OnDisconnect();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // The dialog procedure; the default handles nothing (0).
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Marks the page dirty and tells the site.
    void SetDirty();

    HWND m_hwnd = nullptr;  // the page's dialog while active
    HWND m_Dlg = nullptr;   // same window, as the dialog procedure first sees it
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;

  private:
    static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    const int m_DialogId;
    const int m_TitleId;
};
