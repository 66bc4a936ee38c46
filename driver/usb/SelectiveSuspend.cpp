// Selective suspend: the idle notification that lets the device drop to D1, and the wake-up.
#include <new>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "driver/usb/UsbRequest.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Power.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/usb/UsbStatus.h"

namespace {

// Pause before a wake-up request, in 100 ns units (128 ms).
constexpr LONGLONG WAKE_DEVICE_DELAY = -1'280'000;

// One idle notification in flight. Both the submitter and the request's completion hold a
// reference; the last one frees the block, the callback information and the request packet, so
// that neither a late completion nor a late wake-up of the submitter touches freed memory.
struct IDLE_REQUEST_CONTEXT {
    DEVICE_OBJECT* PhysicalDeviceObject;
    IRP* Irp;
    USB_IDLE_CALLBACK_INFO* CallbackInfo;
    KEVENT Event;
    volatile LONG References;
};

void ReleaseIdleRequest(IDLE_REQUEST_CONTEXT* pContext) {
    if (InterlockedDecrement(&pContext->References) != 0) {
        return;
    }
    if (pContext->Irp != nullptr) {
        IoFreeIrp(pContext->Irp);
    }
    if (pContext->CallbackInfo != nullptr) {
        ExFreePoolWithTag(pContext->CallbackInfo, DRIVER_POOL_TAG);
    }
    pContext->~IDLE_REQUEST_CONTEXT();
    ExFreePoolWithTag(pContext, DRIVER_POOL_TAG);
}

// The USB stack finds the device idle: let it suspend.
void OnDeviceIdle(PVOID context) {
    auto* pContext = static_cast<IDLE_REQUEST_CONTEXT*>(context);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD1;
    // Requested before the submitter is released, so that its return means the suspend is on its way.
    PoRequestPowerIrp(pContext->PhysicalDeviceObject, IRP_MN_SET_POWER, state, nullptr, nullptr, nullptr);
    KeSetEvent(&pContext->Event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS OnIdleRequestComplete(DEVICE_OBJECT*, IRP*, PVOID context) {
    auto* pContext = static_cast<IDLE_REQUEST_CONTEXT*>(context);
    KeSetEvent(&pContext->Event, IO_NO_INCREMENT, FALSE);
    ReleaseIdleRequest(pContext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void OnWakeComplete(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK*) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS SubmitIdleRequest(CDevice* pDevice) {
    void* pBlock = ExAllocatePoolWithTag(NonPagedPool, sizeof(IDLE_REQUEST_CONTEXT), DRIVER_POOL_TAG);
    if (pBlock == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* pContext = new (pBlock) IDLE_REQUEST_CONTEXT{};
    pContext->References = 2;
    pContext->PhysicalDeviceObject = pDevice->m_pPhysicalDeviceObject;
    KeInitializeEvent(&pContext->Event, SynchronizationEvent, FALSE);
    pContext->CallbackInfo = static_cast<USB_IDLE_CALLBACK_INFO*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_IDLE_CALLBACK_INFO), DRIVER_POOL_TAG));
    pContext->Irp = AllocateLowerRequest(pDevice);
    if (pContext->CallbackInfo == nullptr || pContext->Irp == nullptr) {
        pContext->References = 1;
        ReleaseIdleRequest(pContext);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pContext->CallbackInfo->IdleCallback = OnDeviceIdle;
    pContext->CallbackInfo->IdleContext = pContext;

    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(pContext->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(USB_IDLE_CALLBACK_INFO);
    next->Parameters.DeviceIoControl.Type3InputBuffer = pContext->CallbackInfo;
    IoSetCompletionRoutine(pContext->Irp, OnIdleRequestComplete, pContext, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(pDevice->m_pNextDeviceObject, pContext->Irp);

    LARGE_INTEGER timeout;
    timeout.QuadPart = USB_REQUEST_TIMEOUT;
    if (KeWaitForSingleObject(&pContext->Event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
        IoCancelIrp(pContext->Irp);
        status = STATUS_IO_TIMEOUT;
    } else if (status == STATUS_PENDING) {
        status = STATUS_SUCCESS;
    }
    ReleaseIdleRequest(pContext);
    return status;
}

NTSTATUS WakeDevice(CDevice* pDevice) {
    LARGE_INTEGER delay;
    delay.QuadPart = WAKE_DEVICE_DELAY;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    // Waiting only for a request that was queued: a refused one never completes.
    if (PoRequestPowerIrp(pDevice->m_pPhysicalDeviceObject, IRP_MN_SET_POWER, state, OnWakeComplete, &done,
                          nullptr) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return STATUS_SUCCESS;
}
