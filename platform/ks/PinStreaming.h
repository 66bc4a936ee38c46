// The host's streaming calls on a pin, for the user-mode side (the client layer, tools, tests):
// queueing read-stream requests, the pin's state and its reference clock.
#pragma once

#include <functional>

#include "platform/kernel/NtStatus.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsStream.h"

namespace kv::ks {

// Runs once per read-stream request, on the pin's completion thread, outside every lock of the
// host and the minidriver. `bytesReturned` is headerSize x count. It may queue further requests,
// change the pin's state or close the pin (completions already due still follow).
using ReadCompletion = std::function<void(NTSTATUS status, ULONG bytesReturned)>;

// Queues `count` stream headers, each `headerSize` bytes, whose Data/FrameExtent describe client
// buffers. `headerSize` must be a multiple of 8, at least sizeof(KSSTREAM_HEADER) and at least the
// pin's StreamHeaderSize (STATUS_INVALID_BUFFER_SIZE otherwise); each header's Size must equal
// `headerSize`, and Data may be null only with a FrameExtent of 0 (STATUS_INVALID_PARAMETER).
// The pin must be in ACQUIRE, PAUSE or RUN (STATUS_INVALID_DEVICE_STATE otherwise).
// STATUS_PENDING: the headers are queued; when each has completed they are written back into
// `headers` (DataUsed, times, flags and extended areas as the minidriver set them) and `done`
// runs once with STATUS_SUCCESS, or STATUS_CANCELLED when the pin closed before the minidriver
// took a buffer. Any other result: nothing was queued and `done` never runs. `headers` and the
// buffers must stay valid until `done` runs.
// Buffers still queued when the pin goes to STOP complete with DataUsed 0 (STATUS_SUCCESS);
// buffers held by the minidriver complete when it lets them go.
NTSTATUS SubmitReadStream(KSPIN* pin, KSSTREAM_HEADER* headers, ULONG headerSize, ULONG count,
                          ReadCompletion done);

// Drives the minidriver's SetDeviceState through every intermediate state (STOP <-> ACQUIRE <->
// PAUSE <-> RUN), serialised with the filter's other calls and with Process. A refusal stops the
// walk: the pin stays in the last state accepted and the refusal's status is returned.
NTSTATUS SetPinState(KSPIN* pin, KSSTATE to);
// The pin's state (KSSTATE_STOP for a pin the host does not know).
KSSTATE PinState(const KSPIN* pin);

// Gives the pin the platform reference clock (or none: preview-style graphs). A pin starts
// without a clock; references already handed out stay valid.
void SetPinClock(KSPIN* pin, bool hasClock);

}  // namespace kv::ks
