// The server plumbing of a COM module: the class-factory template table the module defines, the
// factory bound to one entry, and the entry points built on them (class object, unload check,
// registration of every class under HKEY_CLASSES_ROOT\CLSID).
//
// A module links this part into itself and defines g_Templates and g_cTemplates; its exported
// DllGetClassObject / DllCanUnloadNow / DllRegisterServer / DllUnregisterServer call the Server*
// functions below.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// Creates an object (aggregated by `outer` when it is given); on failure it may return an object
// with `*hr` failed (the factory deletes it) or null.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;  // the registry default value of the class key
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const void* m_pAMovieSetup_Filter;  // filter registration data; none of our classes has any

    bool IsClassID(REFCLSID clsid) const { return IsEqualGUID(*m_ClsID, clsid); }
    CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr) const { return m_lpfnNew(outer, hr); }
};

// Defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory final : public IClassFactory {
  public:
    explicit CClassFactory(const CFactoryTemplate* entry);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // Aggregation only for IID_IUnknown (else E_NOINTERFACE); E_OUTOFMEMORY when the creator
    // returns no object.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    static LONG ServerLocks();

  private:
    ~CClassFactory() = default;
    std::atomic<ULONG> m_cRef{0};
    const CFactoryTemplate* const m_pTemplate;
};

// The module's instance handle, recorded by its DllMain (registration needs the module's path).
void ServerSetInstance(HINSTANCE instance);
HINSTANCE ServerInstance();

// A factory for `clsid` answering `riid` (IID_IUnknown or IID_IClassFactory, else
// E_NOINTERFACE); CLASS_E_CLASSNOTAVAILABLE for a CLSID not in the table. `*ppv` is cleared first.
HRESULT ServerGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// S_FALSE while a lock is held or an object lives, else S_OK.
HRESULT ServerCanUnloadNow();
// Writes (true) or removes (false) every class of the table under HKEY_CLASSES_ROOT\CLSID:
// "CLSID\{...}" = class name, "InprocServer32" = the module's path, ThreadingModel "Both".
// Registration stops at the first failure; removal deletes each class key depth first.
HRESULT ServerRegister(bool registering);
