// Server-side base of COM objects: the non-delegating unknown that an aggregating outer object
// holds, and CUnknown, which counts references and delegates IUnknown to the outer object when
// there is one. Each object created counts as live in its module until it is deleted.
#pragma once

#include <atomic>

#include "platform/com/ComBase.h"

struct INonDelegatingUnknown {
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() = 0;
    STDMETHOD_(ULONG, NonDelegatingRelease)() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown {
  public:
    // `outer` null: the object is its own owner and IUnknown is its non-delegating unknown.
    CUnknown(const WCHAR* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // Answers IID_IUnknown with the non-delegating unknown; E_NOINTERFACE otherwise, E_POINTER
    // for a null `ppv`.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object at zero.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The unknown IUnknown calls go to: the outer object, or this object's own.
    IUnknown* GetOwner() const { return m_pUnknown; }
    const WCHAR* Name() const { return m_pName; }

    // Objects of this module alive now (DllCanUnloadNow).
    static LONG ObjectsActive();

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    // This object's own IUnknown (what NonDelegatingQueryInterface(IID_IUnknown) hands out): it
    // forwards to the non-delegating methods, so an aggregating outer object controls the
    // lifetime through it.
    struct OwnUnknown final : IUnknown {
        explicit OwnUnknown(CUnknown* object) : m_pObject(object) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        CUnknown* const m_pObject;
    };

    const WCHAR* m_pName;
    OwnUnknown m_ownUnknown{this};
    IUnknown* const m_pUnknown;
};

// Hands out `unknown` (an interface of the object) through `ppv` with a reference added.
HRESULT GetInterface(IUnknown* unknown, void** ppv);

// IUnknown of a class derived from CUnknown and from interfaces: delegates to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
