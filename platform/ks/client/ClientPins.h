// What a pin handle serves beyond its automation table: the connection state and master clock
// properties the host answers itself, and read-stream requests (internal to the client layer).
#pragma once

#include "platform/ks/KsFilter.h"
#include "platform/ks/client/KsClient.h"

namespace kv::ks::client::detail {

// Whether the property request names a property the host serves on pins.
bool IsHostPinProperty(const void* request, ULONG requestLength);
// Serves it: get, set, basic support and set support. Runs outside the filter's control mutex,
// since the state walk takes it itself.
NTSTATUS HostPinProperty(KSPIN* pin, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                         ULONG* returned);

// Queues the stream headers at `headers` (`length` bytes, whole headers of the size the first one
// gives). STATUS_PENDING when queued: `overlapped` completes when every header has.
NTSTATUS ReadStream(KSPIN* pin, void* headers, ULONG length, KsOverlapped* overlapped, ULONG* returned);

}  // namespace kv::ks::client::detail
