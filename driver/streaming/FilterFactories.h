// The device start's filter creation: the model profile decides the filters, each capture filter
// gets its descriptor (the template, or a per-instance copy with its own reference GUID), and the
// crossbar, tuner and TV audio filters are registered for the graph builder.
#pragma once

#include "driver/core/Device.h"

// Start step 11. Returns `provisional` when no factory is created, else the status of the last
// factory creation; the first failing creation ends the operation with its status.
NTSTATUS CreateFilterFactories(CDevice* pDevice, NTSTATUS provisional);

// Start step 12: the driver-wide instance counters move past this device's filters.
void AdvanceFilterInstanceCounters(CDevice* pDevice);
