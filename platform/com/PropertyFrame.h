// A property frame as an application shows a page for one object: the page created through the
// class store from its CLSID, given the frame as its site and the object, activated as a dialog of
// the window layer (top-level, or a child of `parent`), with the frame's Apply, OK and Cancel. The
// frame draws nothing: a renderer of the window layer draws the page, a tool adds the buttons.
// Used from the thread that runs the page's message loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/PropertyPageInterfaces.h"

namespace kv::com {

class PropertyFrame {
  public:
    PropertyFrame();
    ~PropertyFrame();
    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;

    // Creates the page of `clsid` (REGDB_E_CLASSNOTREG when the store does not know it), gives it
    // the site and `object`, reads its title and size and activates it at (0, 0) with that size,
    // shown. On failure the page is released again and the failure returned.
    HRESULT Open(REFCLSID clsid, IUnknown* object, HWND parent = nullptr);
    bool IsOpen() const { return m_page != nullptr; }
    // The page's title (in the user-interface language) and its dialog's size.
    const std::u16string& Title() const { return m_title; }
    SIZE PageSize() const { return m_size; }
    // The page's dialog while it is active.
    HWND PageWindow() const;
    // Whether the page has changes its Apply has not taken yet.
    bool Dirty() const;
    // Called when the page tells its site that its status changed.
    void SetStatusChanged(std::function<void()> callback);

    // The frame's buttons: Apply applies; OK applies and closes (a failed Apply keeps the page
    // open); Cancel closes.
    HRESULT Apply();
    HRESULT Ok();
    void Cancel() { Close(); }
    // Deactivates the page (its dialog goes), disconnects it from the object and releases it.
    void Close();

  private:
    class Site;
    std::unique_ptr<Site> m_site;
    IPropertyPage* m_page = nullptr;
    HWND m_window = nullptr;
    bool m_active = false;
    std::u16string m_title;
    SIZE m_size{0, 0};
};

}  // namespace kv::com
