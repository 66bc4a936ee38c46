// A small COM server module for the platform tests: a counter class and a custom property set
// handler for filter objects, with the module entry points of a real server.
#include <new>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComModule.h"
#include "platform/com/KsProxy.h"
#include "platform/ks/KsProperty.h"
#include "tests/platform/com_test_classes.h"

namespace {

class CTestCounter final : public CUnknown, public ITestCounter {
  public:
    explicit CTestCounter(IUnknown* outer) : CUnknown(u"TestCounter", outer) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_ITestCounter)) {
            return GetInterface(static_cast<ITestCounter*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(LONG) LiveObjects() override { return ObjectsActive(); }

    static CUnknown* Create(IUnknown* outer, HRESULT* hr) {
        // nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception
        // leaving the module.
        auto* object = new (std::nothrow) CTestCounter(outer);
        *hr = object ? S_OK : E_OUTOFMEMORY;
        return object;
    }
};

// The handler aggregated into a filter object. It forwards property requests for CUSTOM_PROPSETID
// to the kernel handle of its outer object.
class CTestHandler final : public CUnknown, public ITestCustomProperty {
  public:
    // Reports failure through hr and does not throw. The IKsObject reference is released once the
    // handle has been read, so the handle is kept without a reference on the outer object. A null
    // handle gives E_UNEXPECTED.
    CTestHandler(IUnknown* outer, HRESULT* hr) : CUnknown(u"ICustomProperty", outer) {
        void* object = nullptr;
        *hr = outer->QueryInterface(IID_IKsObject, &object);
        if (FAILED(*hr)) {
            return;
        }
        auto* ksObject = static_cast<IKsObject*>(object);
        m_handle = ksObject->KsGetObjectHandle();
        ksObject->Release();
        if (!m_handle) {
            *hr = E_UNEXPECTED;
        }
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_ITestCustomProperty)) {
            return GetInterface(static_cast<ITestCustomProperty*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP AccessProperty(ULONG id, void* value, BOOL set) override {
        // The single-value form is the buffer form with a ULONG-sized buffer.
        return AccessPropertyBuffer(id, value, sizeof(ULONG), set);
    }
    STDMETHODIMP AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, BOOL set) override {
        // The set flag chooses between KSPROPERTY_TYPE_SET and KSPROPERTY_TYPE_GET, and id is the
        // item within CUSTOM_PROPSETID.
        KSPROPERTY property{CUSTOM_PROPSETID, id, set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        ULONG returned = 0;
        // The returned byte count is discarded, and the HRESULT from the device control goes back
        // to the caller unchanged.
        return KsSynchronousDeviceControl(m_handle, IOCTL_KS_PROPERTY, &property, sizeof(property), buffer,
                                          length, &returned);
    }

    static CUnknown* Create(IUnknown* outer, HRESULT* hr) {
        // Refuses creation without an outer object, because the constructor needs the outer's
        // IKsObject.
        if (!outer) {
            *hr = VFW_E_NEED_OWNER;
            return nullptr;
        }
        return new (std::nothrow) CTestHandler(outer, hr);
    }

  private:
    HANDLE m_handle = nullptr;
};

}  // namespace

// The handler's class id is the property set's GUID, so a filter object asked for that set finds
// this entry.
CFactoryTemplate g_Templates[] = {
    {u"ICustomProperty", &CUSTOM_PROPSETID, &CTestHandler::Create, nullptr, nullptr},
    {u"TestCounter", &CLSID_TestCounter, &CTestCounter::Create, nullptr, nullptr},
};
// The count is derived from the array, so it follows any entry that is added or removed.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

KV_COM_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The instance handle is recorded on process attach, so the server code has the module
        // handle before any other entry point runs.
        ServerSetInstance(instance);
    }
    return TRUE;
}

KV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return ServerGetClassObject(clsid, riid, ppv);
}

KV_COM_EXPORT HRESULT DllCanUnloadNow() {
    return ServerCanUnloadNow();
}

KV_COM_EXPORT HRESULT DllRegisterServer() {
    // ServerRegister(true) writes the class keys, and ServerRegister(false) below removes them.
    return ServerRegister(true);
}

KV_COM_EXPORT HRESULT DllUnregisterServer() {
    return ServerRegister(false);
}
