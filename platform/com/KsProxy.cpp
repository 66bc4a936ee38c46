// The filter object: an open filter handle behind IKsObject, with the interface handlers of the
// property sets it supports aggregated into it.
#include "platform/com/KsProxy.h"

#include <atomic>
#include <new>

#include "platform/com/ClassesRoot.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"

namespace {

using kv::ks::client::KsHandle;

HANDLE ToHandle(KsHandle handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

KsHandle FromHandle(HANDLE handle) {
    return static_cast<KsHandle>(reinterpret_cast<std::uintptr_t>(handle));
}

class KsFilterObject final : public IKsObject {
  public:
    explicit KsFilterObject(KsHandle filter) : m_filter(filter) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IKsObject)) {
            *ppv = static_cast<IKsObject*>(this);
            AddRef();
            return S_OK;
        }
        // Inner objects answer through their non-delegating unknown; what they hand out delegates
        // its references back to this object.
        for (IUnknown* inner : m_inner) {
            if (SUCCEEDED(inner->QueryInterface(riid, ppv))) {
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG count = --m_cRef;
        if (count == 0) {
            // Guards against the inner objects' releases coming back here while they go.
            m_cRef = 1;
            delete this;
        }
        return count;
    }
    STDMETHODIMP_(HANDLE) KsGetObjectHandle() override { return ToHandle(m_filter); }

    // Creates the registered handler of `set` aggregated into this object when the filter supports
    // the set; S_FALSE when it does not or no handler is registered.
    HRESULT Aggregate(const GUID& set) {
        const KSPROPERTY probe{set, 0, KSPROPERTY_TYPE_SETSUPPORT};
        ULONG returned = 0;
        if (!NT_SUCCESS(kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &probe,
                                                                   sizeof(probe), nullptr, 0, &returned))) {
            return S_FALSE;
        }
        const std::string text = kv::guid::ToString(set);
        if (!kv::com::ClassesKeyExists(u"CLSID\\" + std::u16string(text.begin(), text.end()))) {
            return S_FALSE;
        }
        void* inner = nullptr;
        const HRESULT hr = CoCreateInstance(set, this, CLSCTX_INPROC_SERVER, IID_IUnknown, &inner);
        if (FAILED(hr)) {
            return hr;
        }
        m_inner.push_back(static_cast<IUnknown*>(inner));
        return S_OK;
    }

  private:
    ~KsFilterObject() {
        for (auto it = m_inner.rbegin(); it != m_inner.rend(); ++it) {
            (*it)->Release();
        }
        kv::ks::client::CloseHandle(m_filter);
    }

    std::atomic<ULONG> m_cRef{1};
    const KsHandle m_filter;
    std::vector<IUnknown*> m_inner;  // non-delegating unknowns of the aggregated handlers
};

}  // namespace

HRESULT KsSynchronousDeviceControl(HANDLE handle, ULONG ioControl, PVOID in, ULONG inLength, PVOID out,
                                   ULONG outLength, ULONG* returned) {
    ULONG count = 0;
    const NTSTATUS status = kv::ks::client::KsSynchronousDeviceControl(FromHandle(handle), ioControl, in,
                                                                       inLength, out, outLength, &count);
    if (returned) {
        *returned = count;
    }
    return HRESULT_FROM_NT(status);
}

namespace kv::com {

HRESULT CreateKsFilterObject(const std::string& path, const std::vector<GUID>& propertySets,
                             IUnknown** filter) {
    if (!filter) {
        return E_POINTER;
    }
    *filter = nullptr;
    KsHandle handle = kv::ks::client::kInvalidKsHandle;
    const NTSTATUS status = kv::ks::client::OpenFilter(path, &handle);
    if (!NT_SUCCESS(status)) {
        return HRESULT_FROM_NT(status);
    }
    auto* object = new (std::nothrow) KsFilterObject(handle);
    if (!object) {
        kv::ks::client::CloseHandle(handle);
        return E_OUTOFMEMORY;
    }
    for (const GUID& set : propertySets) {
        if (const HRESULT hr = object->Aggregate(set); FAILED(hr)) {
            object->Release();
            return hr;
        }
    }
    *filter = object;
    return S_OK;
}

}  // namespace kv::com
