// The pages' only road to the driver: one custom property request per call, as the filter's
// ICustomProperty sends it. Results are NTSTATUS values of the request; the pages, like the
// controls they drive, mostly ignore them (a failed get leaves the pre-set value).
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

namespace kv::proppage {

class ItemPort {
  public:
    virtual ~ItemPort() = default;
    // One 4-byte value; `set` stores *value, otherwise *value receives the item.
    virtual NTSTATUS AccessProperty(ULONG id, void* value, bool set) = 0;
    // A value of `length` bytes, both directions through the caller's buffer.
    virtual NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) = 0;
};

// Gets an item into `value`, leaving it untouched when the request fails.
inline void ReadItem(ItemPort& port, ULONG id, ULONG& value) {
    ULONG read = value;
    if (NT_SUCCESS(port.AccessProperty(id, &read, false))) {
        value = read;
    }
}

inline NTSTATUS WriteItem(ItemPort& port, ULONG id, ULONG value) {
    return port.AccessProperty(id, &value, true);
}

}  // namespace kv::proppage
