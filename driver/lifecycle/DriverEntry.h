// The driver's entry point: prints the banner, chooses the processor level of the media
// primitives and registers the device descriptor with the kernel-streaming host.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, const void* registryPath);
