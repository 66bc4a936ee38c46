// The module's exported entry points, with a plain C interface so that a host can find them by
// name: the driver entry and a read-only diagnostic view of a started device (its index, its
// processor-technology word and every setting as held in the device context).
#pragma once

#include "platform/kernel/Io.h"
#include "platform/ks/KsDevice.h"

enum KV_SETTING_SCHEME : int {
    KvSettingDeviceWide = 0,  // one value
    KvSettingPerChannel = 1,  // 16 values, channel 0-15
    KvSettingPerStream = 2,   // 32 values, stream 0-31
    KvSettingTimingSlot = 3,  // 10 values, slot 0-9
};

struct KV_SETTING_VIEW {
    const char* Name;  // the registry base name
    KV_SETTING_SCHEME Scheme;
    ULONG Count;
    const LONGLONG* Values;  // as held: 32-bit fields unsigned, timing fields signed 16-bit
};

struct KV_DEVICE_SNAPSHOT {
    ULONG DeviceIndex;
    ULONG ProcessorTechnology;
};

using KV_SETTING_VISITOR = void (*)(const KV_SETTING_VIEW* setting, void* context);
using KV_DRIVER_ENTRY = NTSTATUS (*)(DRIVER_OBJECT* driverObject, const void* registryPath);
using KV_QUERY_DEVICE = NTSTATUS (*)(KSDEVICE* device, KV_DEVICE_SNAPSHOT* snapshot,
                                     KV_SETTING_VISITOR visitor, void* context);

inline constexpr const char* KV_DRIVER_ENTRY_NAME = "KvDriverEntry";
inline constexpr const char* KV_QUERY_DEVICE_NAME = "KvQueryDevice";
