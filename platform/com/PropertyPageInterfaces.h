// The property page interfaces as a property frame and a page speak them: IPropertyPage, which the
// frame drives, and IPropertyPageSite, the frame's side. The server base class is in
// PropertyPage.h; a frame needs only these.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/ui/Window.h"

using LCID = DWORD;

inline constexpr IID IID_IPropertyPage = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPageSite = MakeGuid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // owned by the caller once returned: free with CoTaskMemFree
    SIZE size;          // the dialog's size
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD flags) = 0;
    STDMETHOD(GetLocaleID)(LCID* locale) = 0;
    STDMETHOD(GetPageContainer)(IUnknown** container) = 0;
    STDMETHOD(TranslateAccelerator)(MSG* msg) = 0;

  protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* site) = 0;
    STDMETHOD(Activate)(HWND parent, const RECT* rect, BOOL modal) = 0;
    STDMETHOD(Deactivate)() = 0;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* info) = 0;
    STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) = 0;
    STDMETHOD(Show)(UINT show) = 0;
    STDMETHOD(Move)(const RECT* rect) = 0;
    STDMETHOD(IsPageDirty)() = 0;
    STDMETHOD(Apply)() = 0;
    STDMETHOD(Help)(LPCOLESTR helpDir) = 0;
    STDMETHOD(TranslateAccelerator)(MSG* msg) = 0;

  protected:
    ~IPropertyPage() = default;
};
