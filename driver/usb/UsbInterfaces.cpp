// Alternate settings of the interfaces and pipe resets.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Thread.h"

namespace {

// Pause after every alternate setting was refused, in 100 ns units (50 ms).
constexpr LONGLONG ALTERNATE_SETTING_FALLBACK_PAUSE = -500'000;

// Null for an index past the table and for an interface that has no stored entry.
USBD_INTERFACE_INFORMATION* InterfaceEntry(CDevice* pDevice, ULONG interfaceIndex) {
    return interfaceIndex < USB_MAX_INTERFACES ? pDevice->m_pUsbInterfaces[interfaceIndex] : nullptr;
}

}  // namespace

NTSTATUS SelectInterfaceSetting(CDevice* pDevice, USBD_INTERFACE_INFORMATION* pInterface,
                                UCHAR alternateSetting) {
    // Checks the stored entry first, because its Length decides how many bytes are copied into the
    // URB.
    if (pInterface == nullptr || pInterface->NumberOfPipes > USB_MAX_PIPES ||
        pInterface->Length != GET_USBD_INTERFACE_SIZE(pInterface->NumberOfPipes)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The structure with one pipe, plus one pipe entry per further pipe.
    const ULONG length = GET_SELECT_INTERFACE_REQUEST_SIZE(std::max<ULONG>(pInterface->NumberOfPipes, 1));
    auto* pUrb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, length, DRIVER_POOL_TAG));
    if (pUrb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(pUrb, 0, length);
    pUrb->UrbHeader.Length = static_cast<USHORT>(length);
    pUrb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    pUrb->UrbSelectInterface.ConfigurationHandle = pDevice->m_hUsbConfiguration;
    USBD_INTERFACE_INFORMATION* pRequested = &pUrb->UrbSelectInterface.Interface;
    // The request starts as a copy of the current information, pipes included; only
    // AlternateSetting is changed.
    std::memcpy(pRequested, pInterface, pInterface->Length);
    pRequested->AlternateSetting = alternateSetting;

    NTSTATUS status = SubmitUrbSync(pDevice, pUrb);
    // A transport failure and a USBD failure both become STATUS_UNSUCCESSFUL, and the stored entry
    // is left untouched.
    if (!NT_SUCCESS(status) || !USBD_SUCCESS(pUrb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    } else if (pRequested->NumberOfPipes > USB_MAX_PIPES ||
               pRequested->Length != GET_USBD_INTERFACE_SIZE(pRequested->NumberOfPipes) ||
               pRequested->Length > pInterface->Length) {
        // The stored copy has room only for as many pipes as it had.
        DbgPrint("SelectInterfaceSetting : interface %u setting %u information refused\n",
                 pInterface->InterfaceNumber, alternateSetting);
        status = STATUS_UNSUCCESSFUL;
    } else {
        // Replaces the entry, including its pipe handles, with what the stack returned for the new
        // setting.
        std::memcpy(pInterface, pRequested, pRequested->Length);
    }
    ExFreePoolWithTag(pUrb, DRIVER_POOL_TAG);
    return status;
}

// Example: highestSetting 3 tries 3, 2, 1 and then 0, stopping at the first success. If all four
// fail, it pauses 50 ms and returns the failure from setting 0. A negative highestSetting sends
// nothing, pauses and returns STATUS_UNSUCCESSFUL.
NTSTATUS SelectAlternateSetting(CDevice* pDevice, ULONG interfaceIndex, signed char highestSetting) {
    USBD_INTERFACE_INFORMATION* pInterface = InterfaceEntry(pDevice, interfaceIndex);
    // A non-zero setting, once chosen, stays until the interface is released to setting 0.
    if (pInterface == nullptr || pInterface->AlternateSetting != 0) {
        return STATUS_SUCCESS;
    }
    // Stays 1 for the whole search and is reset to 0 on every way out of the loop.
    InterlockedExchange(&pDevice->m_nAlternateSettingChanging, 1);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (int candidate = highestSetting;; --candidate) {
        if (candidate < 0) {
            LARGE_INTEGER pause;
            pause.QuadPart = ALTERNATE_SETTING_FALLBACK_PAUSE;
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
            break;
        }
        status = SelectInterfaceSetting(pDevice, pInterface, static_cast<UCHAR>(candidate));
        if (NT_SUCCESS(status)) {
            break;
        }
    }
    InterlockedExchange(&pDevice->m_nAlternateSettingChanging, 0);
    return status;
}

NTSTATUS ResetPipe(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex) {
    USBD_INTERFACE_INFORMATION* pInterface = InterfaceEntry(pDevice, interfaceIndex);
    if (pInterface == nullptr) {
        return STATUS_SUCCESS;
    }
    // Checked against the stored entry, which holds the handles of the current alternate setting.
    if (pipeIndex >= pInterface->NumberOfPipes) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* pUrb =
        static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), DRIVER_POOL_TAG));
    if (pUrb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(pUrb, 0, sizeof(_URB_PIPE_REQUEST));
    pUrb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    pUrb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    pUrb->UrbPipeRequest.PipeHandle = pInterface->Pipes[pipeIndex].PipeHandle;
    NTSTATUS status = SubmitUrbSync(pDevice, pUrb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(pUrb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    ExFreePoolWithTag(pUrb, DRIVER_POOL_TAG);
    return status;
}
