/*
 * Opens the device for client calls, confirms that the custom set's handler class is registered in
 * the class store, then scans the device's filters. It keeps the first filter object that answers
 * for ICustomProperty. The session holds one reference to that object until Close. SetLanguage and
 * StoredLanguage each query a fresh ICustomProperty reference and release it after the call. Every
 * failure path returns null, which destroys the session, so its destructor's Close stops a device
 * already started.
 */
#include "tools/kvprops/PageSession.h"

#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/ks/client/KsClient.h"
#include "platform/registry/RegistryHost.h"
#include "proppage/ICustomProperty.h"

namespace kvprops {

namespace {

// The custom set's handler as the filter object answers for it; null when it has none.
ICustomProperty* CustomProperty(IUnknown* filter) {
    void* property = nullptr;
    // A null filter or a failed QueryInterface gives null. On success the caller owns the added
    // reference and must Release it.
    if (!filter || FAILED(filter->QueryInterface(IID_ICustomProperty, &property))) {
        return nullptr;
    }
    return static_cast<ICustomProperty*>(property);
}

std::string HexResult(HRESULT hr) {
    char text[16];
    // "0x" plus eight hex digits and the terminator fit in 16 bytes. For example, E_NOINTERFACE
    // prints as "0x80004002".
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace

std::unique_ptr<PageSession> PageSession::Open(const kvcap::GlobalOptions& options, kvcap::Outcome& failure) {
    // The constructor is private, so std::make_unique cannot reach it and plain new is used.
    std::unique_ptr<PageSession> session(new PageSession);
    session->m_device = kvcap::StartedDevice::StartForClientCalls(options, failure);
    if (!session->m_device) {
        return nullptr;
    }
    // A device can exist and still report a failed start. Its outcome becomes the caller's
    // failure.
    failure = session->m_device->StartOutcome();
    if (!failure.Ok()) {
        return nullptr;
    }
    const std::string handler = kv::guid::ToString(CUSTOM_PROPSETID);
    if (!kv::com::ClassesKeyExists(u"CLSID\\" + std::u16string(handler.begin(), handler.end()))) {
        failure = kvcap::Outcome::Failed(STATUS_OBJECT_NAME_NOT_FOUND, PageOpenFailure(REGDB_E_CLASSNOTREG));
        return nullptr;
    }
    // The capture filter: the first whose object answers for the custom set.
    HRESULT last = S_OK;
    for (const auto& found : kv::ks::client::EnumerateFilters()) {
        IUnknown* filter = nullptr;
        // A filter whose object cannot be created is skipped, and `last` keeps the HRESULT of the
        // most recent attempt for the final message.
        last = kv::com::CreateKsFilterObject(found.Path, {CUSTOM_PROPSETID}, &filter);
        if (FAILED(last)) {
            continue;
        }
        if (ICustomProperty* property = CustomProperty(filter)) {
            // The probe reference is released at once. The session keeps the reference that
            // creating the filter object returned.
            property->Release();
            session->m_filter = filter;
            return session;
        }
        filter->Release();
    }
    // The HRESULT suffix appears only when the last filter tried failed to open. With no filters,
    // or a last filter that opened without the set, `last` is a success and the message is bare.
    failure = kvcap::Outcome::NotSupported(
        "no filter of the device carries the custom property set" +
        (FAILED(last) ? " (last open: HRESULT " + HexResult(last) + ")" : std::string()));
    return nullptr;
}

PageSession::~PageSession() {
    Close();
}

HRESULT PageSession::SetLanguage(ULONG index) {
    ICustomProperty* property = CustomProperty(m_filter);
    if (!property) {
        return E_NOINTERFACE;
    }
    ULONG value = index;
    // The value is sent with TRUE. StoredLanguage passes FALSE to read the same property back.
    const HRESULT hr = property->AccessProperty(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, &value, TRUE);
    property->Release();
    return hr;
}

ULONG PageSession::StoredLanguage() const {
    ICustomProperty* property = CustomProperty(m_filter);
    ULONG value = 0;
    if (property) {
        // A failed read yields 0, so 0 means both English and unreadable.
        if (FAILED(property->AccessProperty(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, &value, FALSE))) {
            value = 0;
        }
        property->Release();
    }
    return value;
}

kvcap::Outcome PageSession::Close() {
    if (m_filter) {
        m_filter->Release();
        m_filter = nullptr;
    }
    // The component goes once nothing of it is alive, as an application's COM frees it.
    CoFreeUnusedLibraries();
    // m_device is null when the device never started, as on Open's first failure path, and Close
    // then reports success.
    return m_device ? m_device->Close() : kvcap::Outcome::Success();
}

std::string PageOpenFailure(HRESULT hr) {
    // Only a class that is not registered gets the store's classes.reg path and the advice to
    // register first. Every other code is printed in hex.
    if (hr == REGDB_E_CLASSNOTREG) {
        return "the property page component is not registered in " +
               (kv::registry::StoreDirectory() / "classes.reg").string() +
               ": run kvcap register (with the same --registry) first";
    }
    return "the property page could not be opened: HRESULT " + HexResult(hr);
}

}  // namespace kvprops
