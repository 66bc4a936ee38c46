// Class factories over the module's template table, and the server entry points.
#include "platform/com/ClassFactory.h"

#include <new>
#include <string>

#include "platform/com/ClassesRoot.h"
#include "platform/com/ComModule.h"
#include "platform/registry/ValueName.h"

namespace {

// Raised and lowered by LockServer; ServerCanUnloadNow refuses to unload while it is above 0.
std::atomic<LONG> g_cServerLocks{0};
// Set by ServerSetInstance; ServerRegister needs it to look up the module's path.
HINSTANCE g_hInstance = nullptr;

// Widens each char of the GUID text to one UTF-16 unit, giving the path below HKEY_CLASSES_ROOT,
// as in "CLSID\{...}".
std::u16string ClassKey(const CLSID& clsid) {
    const std::string text = kv::guid::ToString(clsid);
    return u"CLSID\\" + std::u16string(text.begin(), text.end());
}

// The byte count includes the terminator; for example, "Both" is (4 + 1) * 2 = 10 bytes.
LONG SetString(HKEY key, const WCHAR* name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// HKEY_CLASSES_ROOT\CLSID\{...} = name, its InprocServer32 = module path, ThreadingModel "Both".
LONG RegisterClass(const CFactoryTemplate& entry, const std::u16string& modulePath) {
    // Each step runs only if the one before it succeeded, and the first failing status is
    // returned. Both keys are closed on every path once they are opened.
    HKEY classKey = nullptr;
    LONG status = RegCreateKeyW(HKEY_CLASSES_ROOT, ClassKey(*entry.m_ClsID).c_str(), &classKey);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = SetString(classKey, nullptr, entry.m_Name ? entry.m_Name : u"");
    HKEY serverKey = nullptr;
    if (status == ERROR_SUCCESS) {
        status = RegCreateKeyW(classKey, u"InprocServer32", &serverKey);
    }
    if (status == ERROR_SUCCESS) {
        status = SetString(serverKey, nullptr, modulePath);
        if (status == ERROR_SUCCESS) {
            status = SetString(serverKey, u"ThreadingModel", u"Both");
        }
        RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
    return status;
}

// Deletes `path` below `parent` with every subkey, depth first.
LONG DeleteTree(HKEY parent, const std::u16string& path) {
    // A key that is not there returns RegOpenKeyW's status, which ServerRegister treats as already
    // removed.
    HKEY key = nullptr;
    LONG status = RegOpenKeyW(parent, path.c_str(), &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // A subkey name that does not fit in 256 units ends the loop with a status other than
    // ERROR_NO_MORE_ITEMS.
    WCHAR name[256];
    // Always the first subkey: each one is gone once deleted.
    while ((status = RegEnumKeyW(key, 0, name, 256)) == ERROR_SUCCESS) {
        status = DeleteTree(key, name);
        if (status != ERROR_SUCCESS) {
            break;
        }
    }
    RegCloseKey(key);
    // Only ERROR_NO_MORE_ITEMS means every child is gone. Any other status returns before this key
    // is deleted, because RegDeleteKeyW refuses a key that has children.
    if (status != ERROR_NO_MORE_ITEMS) {
        return status;
    }
    return RegDeleteKeyW(parent, path.c_str());
}

}  // namespace

// The reference count starts at 0; ServerGetClassObject takes the first reference.
CClassFactory::CClassFactory(const CFactoryTemplate* entry) : m_pTemplate(entry) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return ++m_cRef;
}

// Compares the decremented value it got back instead of reading m_cRef again, because the object
// may already be deleted.
STDMETHODIMP_(ULONG) CClassFactory::Release() {
    const ULONG count = --m_cRef;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregated object hands its outer object the non-delegating unknown, and nothing else.
    if (outer && !IsEqualGUID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    // The creator may fail in either of two ways: it returns null, or it returns an object with hr
    // failed.
    CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
    if (!object) {
        // A null object with a success hr is reported as out of memory.
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The reference taken here keeps the object while it is queried; released after.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

// Changes only the module-wide count, not this factory's references.
STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++g_cServerLocks;
    } else {
        --g_cServerLocks;
    }
    return S_OK;
}

LONG CClassFactory::ServerLocks() {
    return g_cServerLocks;
}

void ServerSetInstance(HINSTANCE instance) {
    g_hInstance = instance;
}

HINSTANCE ServerInstance() {
    return g_hInstance;
}

// Scans the template table in order and binds a new factory to the first entry whose CLSID
// matches.
HRESULT ServerGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(clsid)) {
            continue;
        }
        // The nothrow form returns null instead of throwing, which becomes E_OUTOFMEMORY.
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) {
            return E_OUTOFMEMORY;
        }
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Both the lock count and the live-object count must be 0 before the module can unload.
HRESULT ServerCanUnloadNow() {
    return (CClassFactory::ServerLocks() > 0 || CUnknown::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

HRESULT ServerRegister(bool registering) {
    char path[4096];
    const DWORD length = GetModuleFileNameA(g_hInstance, path, sizeof(path));
    // A length that fills the buffer is treated as a truncated path and rejected along with a zero
    // length.
    if (length == 0 || length >= sizeof(path) - 1) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    // Empty when the path bytes cannot be converted, which gives ERROR_INVALID_PARAMETER.
    const auto modulePath = kv::registry::ToUtf16(std::string_view(path, length));
    if (!modulePath) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    }
    // No class has filter registration data, so there is nothing to hand a filter mapper.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    // Registration breaks at the first failure, so classes later in the table are left unwritten.
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (registering) {
            hr = HRESULT_FROM_WIN32(RegisterClass(entry, *modulePath));
            if (FAILED(hr)) {
                break;
            }
            continue;
        }
        // Removal goes on past a failure so that one stuck key leaves no other class behind; a
        // class that is not registered is already as removal leaves it.
        const LONG status = DeleteTree(HKEY_CLASSES_ROOT, ClassKey(*entry.m_ClsID));
        // Only the first real failure is kept, and a missing key counts as success.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr)) {
            hr = HRESULT_FROM_WIN32(status);
        }
    }
    // Reached on every path after CoInitialize succeeded, including a registration that broke
    // early.
    CoUninitialize();
    return hr;
}
