// The power manager's request service: a driver asks for a device power IRP for its PDO, and the
// power manager delivers it to the device stack (the KS host turns it into the SetPower callback).
#pragma once

#include "platform/kernel/Io.h"

using PREQUEST_POWER_COMPLETE = void (*)(DEVICE_OBJECT* deviceObject, UCHAR minorFunction,
                                         POWER_STATE powerState, PVOID context, IO_STATUS_BLOCK* ioStatus);

// Delivers IRP_MN_SET_POWER (device power state) for the stack of `deviceObject` asynchronously,
// then calls `completion` (may be null). Returns STATUS_PENDING when the request was queued.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, IRP** irp);

namespace kv::power {

// The host that owns device stacks registers who receives requested power IRPs for a PDO.
using Handler = void (*)(DEVICE_OBJECT* physicalDeviceObject, DEVICE_POWER_STATE state, PVOID context);
void RegisterHandler(DEVICE_OBJECT* physicalDeviceObject, Handler handler, PVOID context);
void UnregisterHandler(DEVICE_OBJECT* physicalDeviceObject);
// Waits until every queued power request has been delivered (host teardown, tests).
void Drain();

}  // namespace kv::power
