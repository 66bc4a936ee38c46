/*
 * Sends custom-set property requests to the filter handle as synchronous IOCTL_KS_PROPERTY calls;
 * the one-value form is the buffer form with a 4-byte length.
 */
#include "proppage/FilterItems.h"

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsProperty.h"

namespace kv::proppage {

NTSTATUS FilterItems::AccessProperty(ULONG id, void* value, bool set) {
    return AccessPropertyBuffer(id, value, sizeof(ULONG), set);
}

NTSTATUS FilterItems::AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) {
    const KSPROPERTY request{CUSTOM_PROPSETID, id, set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    // The byte count the device reports is dropped; only the status reaches the caller.
    return kv::ks::client::KsSynchronousDeviceControl(m_filter, IOCTL_KS_PROPERTY, &request, sizeof(request),
                                                      buffer, length, &returned);
}

}  // namespace kv::proppage
