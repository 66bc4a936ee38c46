// The kernel-streaming class driver's device side: the device descriptor and dispatch table a
// minidriver registers, and the KSDEVICE handed to every device callback.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

// Declared ahead for the pointers in the callback types and structs below. DEVICE_CAPABILITIES is
// defined further down, while CM_RESOURCE_LIST is only passed by pointer here.
struct KSDEVICE;
struct KSFILTER_DESCRIPTOR;
struct CM_RESOURCE_LIST;
struct DEVICE_CAPABILITIES;

using PFNKSDEVICECREATE = NTSTATUS (*)(KSDEVICE* device);
using PFNKSDEVICEPNPSTART = NTSTATUS (*)(KSDEVICE* device, IRP* irp, CM_RESOURCE_LIST* translatedResources,
                                         CM_RESOURCE_LIST* untranslatedResources);
using PFNKSDEVICE = NTSTATUS (*)(KSDEVICE* device);
using PFNKSDEVICEIRP = NTSTATUS (*)(KSDEVICE* device, IRP* irp);
using PFNKSDEVICEIRPVOID = void (*)(KSDEVICE* device, IRP* irp);
using PFNKSDEVICEQUERYCAPABILITIES = NTSTATUS (*)(KSDEVICE* device, IRP* irp,
                                                  DEVICE_CAPABILITIES* capabilities);
using PFNKSDEVICEQUERYPOWER = NTSTATUS (*)(KSDEVICE* device, IRP* irp, DEVICE_POWER_STATE deviceTo,
                                           DEVICE_POWER_STATE deviceFrom, LONG systemTo, LONG systemFrom,
                                           LONG action);
using PFNKSDEVICESETPOWER = void (*)(KSDEVICE* device, IRP* irp, DEVICE_POWER_STATE to,
                                     DEVICE_POWER_STATE from);

// One callback per Plug and Play or power request its name gives, each taking the KSDEVICE of the
// instance concerned. CancelStop, Stop, CancelRemove, Remove, SurpriseRemoval and SetPower return
// nothing, so the minidriver has no status to give for them.
struct KSDEVICE_DISPATCH {
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
};

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    // An array of FilterDescriptorsCount pointers to filter descriptors.
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};

// The per-instance object every device callback receives. The host's filter side matches factories
// by FunctionalDeviceObject and pinless registrations by PhysicalDeviceObject.
struct KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    PVOID Bag;
    PVOID Context;
    DEVICE_OBJECT* FunctionalDeviceObject;
    DEVICE_OBJECT* PhysicalDeviceObject;
    DEVICE_OBJECT* NextDeviceObject;
    BOOLEAN Started;
    // A LONG, the same type QueryPower receives system states in, while the device state has its
    // own enum type.
    LONG SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// Passed by pointer to the minidriver's QueryCapabilities together with the request.
struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG Flags;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[7];
    LONG SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};

// Registers the minidriver's device descriptor with the class driver. The host's device manager
// then delivers the device callbacks for every device instance bound to the driver.
NTSTATUS KsInitializeDriver(DRIVER_OBJECT* driverObject, const void* registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);
