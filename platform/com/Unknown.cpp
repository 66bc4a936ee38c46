#include "platform/com/Unknown.h"

namespace {

// Objects of this module alive now; the module may unload when it and the lock count are zero.
std::atomic<LONG> g_cActiveObjects{0};

}  // namespace

CUnknown::CUnknown(const WCHAR* name, IUnknown* outer)
    : m_pName(name), m_pUnknown(outer ? outer : &m_ownUnknown) {
    ++g_cActiveObjects;
}

CUnknown::~CUnknown() {
    --g_cActiveObjects;
}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown)) {
        return GetInterface(&m_ownUnknown, ppv);
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    const LONG count = --m_cRef;
    if (count == 0) {
        // A release made by the destructor's own clean-up must not delete twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

LONG CUnknown::ObjectsActive() {
    return g_cActiveObjects;
}

STDMETHODIMP CUnknown::OwnUnknown::QueryInterface(REFIID riid, void** ppv) {
    return m_pObject->NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CUnknown::OwnUnknown::AddRef() {
    return m_pObject->NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CUnknown::OwnUnknown::Release() {
    return m_pObject->NonDelegatingRelease();
}

HRESULT GetInterface(IUnknown* unknown, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}
