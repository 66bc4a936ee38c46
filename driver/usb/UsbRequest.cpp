// Synchronous requests to the lower device object.
#include "driver/usb/UsbRequest.h"
#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Sync.h"
#include "platform/usb/UsbStatus.h"

namespace {

// Wakes the sender. Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from
// completing the packet further.
NTSTATUS OnRequestComplete(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    // The packet belongs to the sender, which frees it after the wait.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS CallLowerDriverSync(CDevice* pDevice, IRP* pIrp) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    // Invoked on success, error and cancel alike, so the event is always set.
    IoSetCompletionRoutine(pIrp, OnRequestComplete, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(pDevice->m_pNextDeviceObject, pIrp);
    // If the call did not pend, the completion routine has already run and the packet's status is
    // returned as is.
    if (status != STATUS_PENDING) {
        return status;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = USB_REQUEST_TIMEOUT;
    if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
        IoCancelIrp(pIrp);
        // The completion routine still runs (cancelled); the packet may be freed only after it.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        return STATUS_IO_TIMEOUT;
    }
    // Read after the wait, once the lower driver has set the final status.
    return pIrp->IoStatus.Status;
}

IRP* AllocateLowerRequest(CDevice* pDevice) {
    if (pDevice->m_pNextDeviceObject == nullptr) {
        return nullptr;
    }
    // Sized by the lower device's StackSize, so IoGetNextIrpStackLocation in the caller has a
    // location to fill.
    return IoAllocateIrp(pDevice->m_pNextDeviceObject->StackSize, FALSE);
}

NTSTATUS SubmitUrbSync(CDevice* pDevice, URB* pUrb) {
    IRP* pIrp = AllocateLowerRequest(pDevice);
    if (pIrp == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(pIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = pUrb;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    const NTSTATUS status = CallLowerDriverSync(pDevice, pIrp);
    // Freed only after CallLowerDriverSync returns, and it waits for the completion routine even
    // on time-out.
    IoFreeIrp(pIrp);
    return status;
}
