// Requests of the standard video sets through a filter handle: the request is the item's whole
// structure, as applications send it, and the reply comes back in a copy of it.
#pragma once

#include <cstring>

#include "platform/ks/KsStandardSets.h"
#include "tests/properties/property_fixture.h"

namespace properties_test {

template <typename T>
struct Structured {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    T value{};
};

// Sends `value` (its leading KSPROPERTY filled in) as request and value buffer.
template <typename T>
Structured<T> Send(KsHandle filter, const GUID& set, ULONG id, ULONG flags, T value = {}) {
    value.Property = KSPROPERTY{set, id, flags};
    Structured<T> reply;
    T buffer = value;
    reply.status = kv::ks::client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, &value, sizeof(value), &buffer, sizeof(buffer), &reply.returned);
    reply.value = buffer;
    return reply;
}

inline Structured<KSPROPERTY_VIDEOPROCAMP_S> ProcAmp(KsHandle filter, ULONG id, ULONG flags, LONG value = 0) {
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Value = value;
    return Send(filter, PROPSETID_VIDCAP_VIDEOPROCAMP, id, flags, request);
}

inline Structured<KSPROPERTY_VIDEODECODER_S> Decoder(KsHandle filter, ULONG id, ULONG flags,
                                                     ULONG value = 0) {
    KSPROPERTY_VIDEODECODER_S request{};
    request.Value = value;
    return Send(filter, PROPSETID_VIDCAP_VIDEODECODER, id, flags, request);
}

}  // namespace properties_test
