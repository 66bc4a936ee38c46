// What the property page is opened on: the device started through the loaded driver (the emulated
// one by default) and the filter object of its first filter that carries the custom property set,
// with the registered interface handler aggregated into it, as an application's graph holds it.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ComBase.h"
#include "tools/kvcap/StartedDevice.h"

namespace kvprops {

// The page every capture filter of the driver lists.
inline constexpr CLSID kCustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");

class PageSession {
  public:
    // Starts the device of `options` and opens its filter object. Null with `failure` set when the
    // device does not start or none of its filters carries the custom set.
    static std::unique_ptr<PageSession> Open(const kvcap::GlobalOptions& options, kvcap::Outcome& failure);
    ~PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    // The filter object (no reference added).
    IUnknown* FilterObject() const { return m_filter; }
    // The language the pages open in, as the page's own selector stores it: 0 English,
    // 1 simplified Chinese, 2 traditional Chinese. Failure when the filter object has no handler.
    HRESULT SetLanguage(ULONG index);
    // The language stored in the device (0 when it cannot be read).
    ULONG StoredLanguage() const;
    // Releases the filter object and stops the device.
    kvcap::Outcome Close();

  private:
    PageSession() = default;
    std::unique_ptr<kvcap::StartedDevice> m_device;
    IUnknown* m_filter = nullptr;
};

// "the property page {...} is not registered in DIR/classes.reg: ..." for a failed creation, or
// the HRESULT.
std::string PageOpenFailure(HRESULT hr);

}  // namespace kvprops
