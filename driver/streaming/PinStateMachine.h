// The capture pins' state changes: what each KSSTATE transition does to the pin's USB stream slot,
// its stream thread, the analog power reference and its counters.
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/ks/KsFilter.h"

class CDevice;
struct PIN_CONTEXT;
struct STREAM_ASSEMBLY;

// SetDeviceState of every capture pin kind. Always STATUS_SUCCESS: a failed start leaves the pin
// running without data until its next stop.
NTSTATUS SetCapturePinState(KSPIN* pin, KSSTATE to, KSSTATE from);

// A pin closed while not stopped: the transitions of a change to STOP.
void StopPinIfRunning(PIN_CONTEXT* pContext);

// After a pin's stream assembly has been taken off the device's current streams: waits until no
// transfer completion that could still have read it is running. The caller holds the device mutex,
// which keeps the endpoint in place.
void ForgetStreamAssembly(CDevice* pDevice, const STREAM_ASSEMBLY* pAssembly);
