// The interface handler the filter object aggregates for the custom set: ICustomProperty on the
// filter's kernel handle, which it takes from the outer object's IKsObject once.
#pragma once

#include "platform/com/KsProxy.h"
#include "platform/com/Unknown.h"
#include "proppage/ICustomProperty.h"

class CCustomPropertyInterfaceHandler : public CUnknown, public ICustomProperty {
  public:
    // The class factory's creator: VFW_E_NEED_OWNER without an outer object, the failed query
    // for IKsObject, or E_UNEXPECTED for a null handle, in *hr.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP AccessProperty(ULONG id, void* value, BOOL set) override;
    STDMETHODIMP AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, BOOL set) override;

  private:
    CCustomPropertyInterfaceHandler(IUnknown* outer, HRESULT* hr);

    // The filter's handle: the filter object owns and closes it.
    HANDLE m_hKsObject = nullptr;
};
