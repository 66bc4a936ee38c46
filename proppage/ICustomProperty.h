// The typed road to the driver's custom property set that the filter object offers: one
// synchronous property request per call on the filter's handle.
#pragma once

#include "include/kv3817/CustomPropertySet.h"
#include "platform/com/ComBase.h"

// The interface identifier is the custom set's own identifier.
inline constexpr IID IID_ICustomProperty = CUSTOM_PROPSETID;

struct ICustomProperty : IUnknown {
    // One 4-byte value: a set stores *value, a get fills it.
    STDMETHOD(AccessProperty)(ULONG id, void* value, BOOL set) = 0;
    // A value of `length` bytes through the caller's buffer in both directions.
    STDMETHOD(AccessPropertyBuffer)(ULONG id, void* buffer, ULONG length, BOOL set) = 0;

  protected:
    ~ICustomProperty() = default;
};
