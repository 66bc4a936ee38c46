// The I/O manager's objects: device objects stacked on each other, request packets (IRPs) with one
// stack location per device, completion routines and cancellation.
#pragma once

#include <atomic>
#include <string>

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

struct DEVICE_OBJECT;
struct IRP;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
// How a device object handles a request sent to it with IoCallDriver.
using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;

inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;

enum DEVICE_POWER_STATE : LONG {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
};
enum POWER_STATE_TYPE : LONG { SystemPowerState = 0, DevicePowerState = 1 };
union POWER_STATE {
    LONG SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        // Pointer-aligned as on the 64-bit platform, so that IoControlCode shares its slot with
        // Argument3 and leaves Argument1 and Argument2 free for the internal requests.
        struct {
            ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
        } Power;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

inline constexpr int kMaxIrpStack = 8;

struct IRP {
    IO_STATUS_BLOCK IoStatus;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    // Number of stack locations and the one the current owner is at; a new packet starts one past
    // the last, so that IoGetNextIrpStackLocation gives the top driver's location.
    signed char StackCount;
    signed char CurrentLocation;
    BOOLEAN PendingReturned;
    std::atomic<bool> Cancel;
    std::atomic<PDRIVER_CANCEL> CancelRoutine;
    IO_STACK_LOCATION Stack[kMaxIrpStack];
};

struct DRIVER_OBJECT {
    PVOID DriverExtension;
    PDRIVER_DISPATCH MajorFunction[0x1C];
    void (*DriverUnload)(DRIVER_OBJECT* driverObject);
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    PVOID DeviceExtension;
    // Requests sent to this device object land here (the owning driver's dispatch).
    PDRIVER_DISPATCH Dispatch;
    // The device object below this one, for drivers that pass requests on.
    DEVICE_OBJECT* AttachedTo;
    signed char StackSize;
    ULONG Flags;
    // Names the device instance: the key of its registry store.
    std::string InstanceId;
};

IRP* IoAllocateIrp(signed char stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(IRP* irp);
IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoMarkIrpPending(IRP* irp);
// Sends the packet to the device: moves to the next stack location and calls the device's dispatch.
NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
inline NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    return IofCallDriver(deviceObject, irp);
}
// Completes the packet: runs the completion routines from the bottom up until one answers
// STATUS_MORE_PROCESSING_REQUIRED.
void IoCompleteRequest(IRP* irp, signed char priorityBoost);
inline constexpr signed char IO_NO_INCREMENT = 0;
// Marks the packet cancelled and calls its cancel routine, if one is set. TRUE if a routine ran.
BOOLEAN IoCancelIrp(IRP* irp);
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
