/*
 * Creates the handler aggregated by a filter object, taking the filter's kernel handle from the
 * outer object's IKsObject during construction. It serves ICustomProperty by sending synchronous
 * KS property get or set requests in the custom set on that handle.
 */
#include "proppage/CustomPropertyHandler.h"

#include <new>

#include "platform/ks/KsProperty.h"

CUnknown* CCustomPropertyInterfaceHandler::CreateInstance(IUnknown* outer, HRESULT* hr) {
    if (outer == nullptr) {
        *hr = VFW_E_NEED_OWNER;
        return nullptr;
    }
    // The object is returned even when the constructor left a failure in *hr, so callers must
    // check *hr.
    auto* handler = new (std::nothrow) CCustomPropertyInterfaceHandler(outer, hr);
    if (handler == nullptr) {
        *hr = E_OUTOFMEMORY;
    }
    return handler;
}

CCustomPropertyInterfaceHandler::CCustomPropertyInterfaceHandler(IUnknown* outer, HRESULT* hr)
    : CUnknown(u"ICustomProperty", outer) {
    IKsObject* ksObject = nullptr;
    *hr = outer->QueryInterface(IID_IKsObject, reinterpret_cast<void**>(&ksObject));
    // On a failed query, m_hKsObject stays null and *hr carries the failure.
    if (SUCCEEDED(*hr)) {
        m_hKsObject = ksObject->KsGetObjectHandle();
        // The query added a reference to the outer object, which owns this handler: keeping it
        // would keep the filter alive forever.
        ksObject->Release();
        if (m_hKsObject == nullptr) {
            *hr = E_UNEXPECTED;
        }
    }
}

// Only ICustomProperty is answered here; every other interface goes to CUnknown.
STDMETHODIMP CCustomPropertyInterfaceHandler::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_ICustomProperty)) {
        return GetInterface(static_cast<ICustomProperty*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// `value` must point to at least a ULONG.
STDMETHODIMP CCustomPropertyInterfaceHandler::AccessProperty(ULONG id, void* value, BOOL set) {
    return AccessPropertyBuffer(id, value, sizeof(ULONG), set);
}

STDMETHODIMP CCustomPropertyInterfaceHandler::AccessPropertyBuffer(ULONG id, void* buffer, ULONG length,
                                                                   BOOL set) {
    // The same buffer is the input of a set and the output of a get. The count of returned bytes
    // is discarded.
    KSPROPERTY request{CUSTOM_PROPSETID, id, set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    return KsSynchronousDeviceControl(m_hKsObject, IOCTL_KS_PROPERTY, &request, sizeof(request), buffer,
                                      length, &returned);
}
