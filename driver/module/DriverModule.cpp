// The module's exported entry: the host loads KV3817.X64 and calls DriverEntry through this name.
#include "driver/core/DriverEntry.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS KvDriverEntry(DRIVER_OBJECT* driverObject,
                                                                          const void* registryPath) {
    return DriverEntry(driverObject, registryPath);
}
