/*
 * Starts the driver and holds the driver-wide counters and board table it begins from. The entry
 * sets the processor level, installs the custom property tables, then hands the device descriptor
 * to the kernel-streaming host and returns the host's status.
 */
#include "driver/lifecycle/DriverEntry.h"

#include "driver/core/DriverGlobals.h"
#include "driver/lifecycle/DeviceDispatch.h"
#include "driver/processing/ProcessorLevel.h"
#include "driver/properties/CustomPropertyTable.h"
#include "platform/kernel/DbgPrint.h"

ULONG g_nDeviceCount = 0;
ULONG g_nNextVideoFilterInstance = 0;
ULONG g_nNextAudioFilterInstance = 0;
// Every one of the 32 entries starts at -1.
LONG g_BoardIdTable[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, const void* registryPath) {
    DbgPrint("QELBDAD - DriverEntry() 1.1.0.202.0 (2023.10.01) (X64)\n");
    // The only place the level is chosen; it does not affect the entry's result.
    SelectProcessorLevel(QueryProcessorLevel());
    InstallCustomPropertyTables();
    // Only this call can fail the entry; the earlier steps return nothing.
    return KsInitializeDriver(driverObject, registryPath, &g_DeviceDescriptor);
}
