// The user-mode face of a kernel-streaming filter: a filter object that owns an open filter handle
// of the KS host, offers IKsObject, and aggregates the interface handlers registered for the
// property sets its filter supports, so that QueryInterface for a handler's interface on the
// filter object reaches the handler. A handler is registered as a COM class whose CLSID is the
// property set's GUID; the filter object creates it through the registry with itself as outer.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComModule.h"
#include "platform/kernel/Handle.h"

inline constexpr IID IID_IKsObject = MakeGuid("{423C13A2-2070-11D0-9EF7-00AA00A216A1}");

struct IKsObject : IUnknown {
    STDMETHOD_(HANDLE, KsGetObjectHandle)() = 0;

  protected:
    ~IKsObject() = default;
};

// IOCTL_KS_PROPERTY and the other control codes are the KS host's (platform/ks/KsProperty.h).
// One synchronous control request on a filter or pin handle from KsGetObjectHandle; the kernel
// status as an HRESULT (HRESULT_FROM_NT), `*returned` the byte count.
HRESULT KsSynchronousDeviceControl(HANDLE handle, ULONG ioControl, PVOID in, ULONG inLength, PVOID out,
                                   ULONG outLength, ULONG* returned);

namespace kv::com {

// Opens the filter of the interface `path` (kv::ks::client::EnumerateFilters) and returns its
// filter object (IUnknown, one reference). `propertySets` are the sets whose registered handler
// it aggregates (each must be registered; a missing one is left out, a handler that fails to
// create fails the open with its result). The filter handle is closed with the last release.
HRESULT CreateKsFilterObject(const std::string& path, const std::vector<GUID>& propertySets,
                             IUnknown** filter);

}  // namespace kv::com
