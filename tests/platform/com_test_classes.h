// Interfaces of the small COM classes the platform tests create (in process and from the test
// module): a counter of live objects, and a handler of the custom property set that a filter
// object aggregates.
#pragma once

#include "include/kv3817/CustomPropertySet.h"
#include "platform/com/ComBase.h"

inline constexpr CLSID CLSID_TestCounter = MakeGuid("{5B0F7C1E-2D3A-4E51-9C07-8A1B2C3D4E01}");
inline constexpr IID IID_ITestCounter = MakeGuid("{5B0F7C1E-2D3A-4E51-9C07-8A1B2C3D4E02}");
// A class whose creator fails after allocating (the factory must delete the object).
inline constexpr CLSID CLSID_TestFailing = MakeGuid("{5B0F7C1E-2D3A-4E51-9C07-8A1B2C3D4E03}");

struct ITestCounter : IUnknown {
    // Objects of the module that made this object, alive now.
    STDMETHOD_(LONG, LiveObjects)() = 0;

  protected:
    ~ITestCounter() = default;
};

// The handler's interface; its identifier is the property set's.
inline constexpr IID IID_ITestCustomProperty = CUSTOM_PROPSETID;

struct ITestCustomProperty : IUnknown {
    STDMETHOD(AccessProperty)(ULONG id, void* value, BOOL set) = 0;
    STDMETHOD(AccessPropertyBuffer)(ULONG id, void* buffer, ULONG length, BOOL set) = 0;

  protected:
    ~ITestCustomProperty() = default;
};
