// The property page the frame shows for the capture filters: the container dialog with its
// child pages, bridged both ways between the windows and the page models.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/com/PropertyPage.h"
#include "proppage/ContainerPage.h"
#include "proppage/CustomPropertyItems.h"

inline constexpr CLSID CLSID_CustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");

class CCustomPropertyPage : public CBasePropertyPage {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    ~CCustomPropertyPage() override;

  protected:
    // Queries the filter object for ICustomProperty; the page does not connect without it.
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    explicit CCustomPropertyPage(IUnknown* outer);
    static INT_PTR ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Runs one model step with the user's edits read in before and the windows updated after.
    template <typename Step>
    void Step(Step&& step);
    void PullUserState(kv::proppage::PageBase& page, HWND hwnd);
    void PushState(kv::proppage::PageBase& page, HWND hwnd);
    void CreateChildWindows();
    void SyncTimers();
    HWND WindowOf(size_t pageIndex) const;
    INT_PTR Dispatch(size_t pageIndex, UINT message, WPARAM wParam, LPARAM lParam);
    std::optional<std::string> ChooseFile(const kv::proppage::FileRequest& request);

    ICustomProperty* m_pCustomProperty = nullptr;
    // The timecode reader's receiver interface; nothing in this component sets it.
    IUnknown* m_pHardwareReceiverKsPropertySet = nullptr;
    std::unique_ptr<kv::proppage::CustomPropertyItems> m_items;
    std::unique_ptr<kv::proppage::ContainerPage> m_model;
    HWND m_hwndDevice = nullptr;
    HWND m_hwndReceiver = nullptr;
    HWND m_hwndDriver = nullptr;
    HWND m_hwndEncoder = nullptr;
    size_t m_beepsPlayed = 0;
    size_t m_noticesShown = 0;
    std::set<UINT_PTR> m_windowTimers;
};
