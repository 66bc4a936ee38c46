// USB start and release: the descriptors, the configuration and the interface table.
#include <cstring>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"
#include "platform/usb/Usbd.h"

namespace {

// Non-paged, tagged with DRIVER_POOL_TAG and zero-filled; null on failure. Each caller frees the
// block with ExFreePoolWithTag and the same tag.
PVOID AllocateZeroed(SIZE_T bytes) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, bytes, DRIVER_POOL_TAG);
    if (block != nullptr) {
        std::memset(block, 0, bytes);
    }
    return block;
}

// Reads descriptor `type`, index 0, into `pBuffer`; `*pReceived` is the byte count the device
// returned.
NTSTATUS GetDescriptor(CDevice* pDevice, UCHAR type, PVOID pBuffer, ULONG length, ULONG* pReceived) {
    // The URB lives only for this call. Only the caller's buffer and received count carry the
    // result out.
    auto* pUrb = static_cast<URB*>(AllocateZeroed(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
    if (pUrb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildGetDescriptorRequest(pUrb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, pBuffer, nullptr,
                                 length, nullptr);
    NTSTATUS status = SubmitUrbSync(pDevice, pUrb);
    // The request packet can succeed while the USBD status in the URB header reports a failure, so
    // both must be checked.
    if (NT_SUCCESS(status) && !USBD_SUCCESS(pUrb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    *pReceived = NT_SUCCESS(status) ? pUrb->UrbControlDescriptorRequest.TransferBufferLength : 0;
    ExFreePoolWithTag(pUrb, DRIVER_POOL_TAG);
    return status;
}

NTSTATUS ReadDeviceDescriptor(CDevice* pDevice) {
    auto* pDescriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(AllocateZeroed(sizeof(USB_DEVICE_DESCRIPTOR)));
    if (pDescriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG received = 0;
    NTSTATUS status =
        GetDescriptor(pDevice, USB_DEVICE_DESCRIPTOR_TYPE, pDescriptor, sizeof(*pDescriptor), &received);
    // A short read, a wrong bLength or a wrong type is refused as STATUS_DEVICE_DATA_ERROR. On any
    // failure the buffer is freed and m_pUsbDeviceDescriptor stays null.
    if (NT_SUCCESS(status) &&
        (received != sizeof(*pDescriptor) || pDescriptor->bLength != sizeof(*pDescriptor) ||
         pDescriptor->bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)) {
        DbgPrint("StartUsb : device descriptor refused (%u bytes, bLength %u, type %u)\n", received,
                 pDescriptor->bLength, pDescriptor->bDescriptorType);
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(pDescriptor, DRIVER_POOL_TAG);
        return status;
    }
    // From here FreeUsbState owns the descriptor.
    pDevice->m_pUsbDeviceDescriptor = pDescriptor;
    return STATUS_SUCCESS;
}

// The 9-byte header gives wTotalLength; it must at least hold one interface descriptor per
// interface it announces.
NTSTATUS ReadConfigurationLength(CDevice* pDevice, ULONG* pTotalLength) {
    auto* pHeader =
        static_cast<USB_CONFIGURATION_DESCRIPTOR*>(AllocateZeroed(sizeof(USB_CONFIGURATION_DESCRIPTOR)));
    if (pHeader == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG received = 0;
    NTSTATUS status =
        GetDescriptor(pDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, pHeader, sizeof(*pHeader), &received);
    if (NT_SUCCESS(status)) {
        // Example: bLength 9 and bNumInterfaces 2 give 9 + 2 × 9 = 27, so a header with
        // wTotalLength 20 is refused.
        const ULONG minimum = pHeader->bLength + pHeader->bNumInterfaces * sizeof(USB_INTERFACE_DESCRIPTOR);
        if (received != sizeof(*pHeader) || pHeader->bLength < sizeof(*pHeader) ||
            pHeader->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
            pHeader->wTotalLength < minimum) {
            DbgPrint(
                "StartUsb : configuration header refused (%u bytes, bLength %u, type %u, wTotalLength %u)\n",
                received, pHeader->bLength, pHeader->bDescriptorType, pHeader->wTotalLength);
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    *pTotalLength = pHeader->wTotalLength;
    ExFreePoolWithTag(pHeader, DRIVER_POOL_TAG);
    return status;
}

// The whole configuration must arrive as announced and hold together; the driver's tables take
// at most four interfaces of at most eight pipes.
NTSTATUS CheckConfiguration(USB_CONFIGURATION_DESCRIPTOR* pConfiguration, ULONG totalLength, ULONG received) {
    // The count received and the descriptor's own wTotalLength must both equal the length
    // announced by the first read. A device that answers differently the second time is refused.
    if (received != totalLength || pConfiguration->wTotalLength != totalLength) {
        DbgPrint("StartUsb : configuration descriptor refused (%u of %u bytes, wTotalLength %u)\n", received,
                 totalLength, pConfiguration->wTotalLength);
        return STATUS_DEVICE_DATA_ERROR;
    }
    UCHAR* pOffending = nullptr;
    if (!USBD_SUCCESS(USBD_ValidateConfigurationDescriptor(pConfiguration, totalLength, 3, &pOffending,
                                                           DRIVER_POOL_TAG))) {
        // pOffending marks where validation stopped; only its offset from the start is logged.
        DbgPrint("StartUsb : configuration descriptor refused at offset %u\n",
                 static_cast<ULONG>(pOffending - reinterpret_cast<UCHAR*>(pConfiguration)));
        return STATUS_DEVICE_DATA_ERROR;
    }
    // This bound keeps the interface loop in SelectConfiguration inside list[] and
    // m_pUsbInterfaces.
    if (pConfiguration->bNumInterfaces > USB_MAX_INTERFACES) {
        DbgPrint("StartUsb : %u interfaces, at most %u supported\n", pConfiguration->bNumInterfaces,
                 USB_MAX_INTERFACES);
        return STATUS_DEVICE_DATA_ERROR;
    }
    // Each search restarts just past the previous interface descriptor, with -1 matching any
    // value. This visits every interface descriptor, every alternate setting included.
    for (USB_INTERFACE_DESCRIPTOR* pInterface =
             USBD_ParseConfigurationDescriptorEx(pConfiguration, pConfiguration, -1, -1, -1, -1, -1);
         pInterface != nullptr;
         pInterface = USBD_ParseConfigurationDescriptorEx(
             pConfiguration, reinterpret_cast<UCHAR*>(pInterface) + pInterface->bLength, -1, -1, -1, -1,
             -1)) {
        if (pInterface->bNumEndpoints > USB_MAX_PIPES) {
            DbgPrint("StartUsb : interface %u setting %u has %u pipes, at most %u supported\n",
                     pInterface->bInterfaceNumber, pInterface->bAlternateSetting, pInterface->bNumEndpoints,
                     USB_MAX_PIPES);
            return STATUS_DEVICE_DATA_ERROR;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadConfigurationDescriptor(CDevice* pDevice) {
    ULONG totalLength = 0;
    // Two reads: the 9-byte header gives the length, then the whole configuration is read at that
    // size.
    NTSTATUS status = ReadConfigurationLength(pDevice, &totalLength);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The header checks guarantee at least 9 bytes, so the allocation is never of zero size.
    auto* pConfiguration = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(AllocateZeroed(totalLength));
    if (pConfiguration == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG received = 0;
    status =
        GetDescriptor(pDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, pConfiguration, totalLength, &received);
    if (NT_SUCCESS(status)) {
        status = CheckConfiguration(pConfiguration, totalLength, received);
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(pConfiguration, DRIVER_POOL_TAG);
        return status;
    }
    pDevice->m_pUsbConfigurationDescriptor = pConfiguration;
    return STATUS_SUCCESS;
}

// Keeps a private copy of interface `number`'s information as the stack returned it.
NTSTATUS StoreInterface(CDevice* pDevice, ULONG number, const USB_INTERFACE_DESCRIPTOR* pDescriptor,
                        const USBD_INTERFACE_INFORMATION* pReturned) {
    // The number must match, there may be no more pipes than the setting-0 descriptor lists, and
    // Length must fit the pipe count. Together these bound the memcpy below.
    if (pReturned->InterfaceNumber != number || pReturned->NumberOfPipes > pDescriptor->bNumEndpoints ||
        pReturned->Length != GET_USBD_INTERFACE_SIZE(pReturned->NumberOfPipes)) {
        DbgPrint("StartUsb : interface %u information refused\n", number);
        return STATUS_DEVICE_DATA_ERROR;
    }
    auto* pCopy = static_cast<USBD_INTERFACE_INFORMATION*>(AllocateZeroed(pReturned->Length));
    if (pCopy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(pCopy, pReturned, pReturned->Length);
    // The slot index is below bNumInterfaces, which CheckConfiguration capped at
    // USB_MAX_INTERFACES.
    pDevice->m_pUsbInterfaces[number] = pCopy;
    return STATUS_SUCCESS;
}

// Every interface at alternate setting 0, which on the video interface reserves no bandwidth.
NTSTATUS SelectConfiguration(CDevice* pDevice) {
    USB_CONFIGURATION_DESCRIPTOR* pConfiguration = pDevice->m_pUsbConfigurationDescriptor;
    const ULONG interfaces = pConfiguration->bNumInterfaces;
    // The extra zeroed entry ends the list for USBD_CreateConfigurationRequestEx.
    USBD_INTERFACE_LIST_ENTRY list[USB_MAX_INTERFACES + 1] = {};
    for (ULONG i = 0; i < interfaces; ++i) {
        // Looks up interface number i at setting 0, so interface numbers must run from 0 to n-1
        // without gaps. A missing number fails the start.
        list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
            pConfiguration, pConfiguration, static_cast<LONG>(i), 0, -1, -1, -1);
        if (list[i].InterfaceDescriptor == nullptr) {
            return STATUS_DEVICE_DATA_ERROR;
        }
    }
    URB* pUrb = USBD_CreateConfigurationRequestEx(pConfiguration, list);
    if (pUrb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SubmitUrbSync(pDevice, pUrb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(pUrb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    // The stack has filled list[i].Interface inside the URB, so copies must be taken before the
    // URB is freed. On the first failure the loop stops; copies already stored are freed by
    // StartUsb's FreeUsbState.
    for (ULONG i = 0; i < interfaces && NT_SUCCESS(status); ++i) {
        status = StoreInterface(pDevice, i, list[i].InterfaceDescriptor, list[i].Interface);
    }
    if (NT_SUCCESS(status)) {
        // The handle is set only after every interface was stored, so a non-null handle means the
        // interface table is complete.
        pDevice->m_hUsbConfiguration = pUrb->UrbSelectConfiguration.ConfigurationHandle;
    }
    // This URB comes from USBD_CreateConfigurationRequestEx, not AllocateZeroed, and is freed
    // untagged.
    ExFreePool(pUrb);
    return status;
}

// Frees what a start allocated and clears the configuration state.
void FreeUsbState(CDevice* pDevice) {
    // Each pointer is nulled after freeing, so the repeated calls from StartUsb and ReleaseUsb
    // never free a block twice.
    if (pDevice->m_pUsbConfigurationDescriptor != nullptr) {
        ExFreePoolWithTag(pDevice->m_pUsbConfigurationDescriptor, DRIVER_POOL_TAG);
        pDevice->m_pUsbConfigurationDescriptor = nullptr;
    }
    if (pDevice->m_pUsbDeviceDescriptor != nullptr) {
        ExFreePoolWithTag(pDevice->m_pUsbDeviceDescriptor, DRIVER_POOL_TAG);
        pDevice->m_pUsbDeviceDescriptor = nullptr;
    }
    for (USBD_INTERFACE_INFORMATION*& pInterface : pDevice->m_pUsbInterfaces) {
        if (pInterface != nullptr) {
            ExFreePoolWithTag(pInterface, DRIVER_POOL_TAG);
            pInterface = nullptr;
        }
    }
    pDevice->m_hUsbConfiguration = nullptr;
}

}  // namespace

NTSTATUS StartUsb(KSDEVICE* pKsDevice) {
    auto* pDevice = static_cast<CDevice*>(pKsDevice->Context);
    if (pDevice == nullptr || pKsDevice->NextDeviceObject == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // A start after a failed or missing stop must not leak the previous start's state.
    FreeUsbState(pDevice);
    // Set before any request, because SubmitUrbSync sends to m_pNextDeviceObject.
    pDevice->m_pPhysicalDeviceObject = pKsDevice->PhysicalDeviceObject;
    pDevice->m_pFunctionalDeviceObject = pKsDevice->FunctionalDeviceObject;
    pDevice->m_pNextDeviceObject = pKsDevice->NextDeviceObject;
    pDevice->m_nDevicePowerState = PowerDeviceD0;
    // Only the pointers are cleared; the endpoints they referred to are not freed here.
    for (auto& pipes : pDevice->m_pStreamEndpoints) {
        for (PVOID& pEndpoint : pipes) {
            pEndpoint = nullptr;
        }
    }
    InterlockedExchange(&pDevice->m_nAlternateSettingChanging, 0);

    // Order matters. The configuration read needs a working device, and SelectConfiguration reads
    // m_pUsbConfigurationDescriptor.
    NTSTATUS status = ReadDeviceDescriptor(pDevice);
    if (NT_SUCCESS(status)) {
        status = ReadConfigurationDescriptor(pDevice);
    }
    if (NT_SUCCESS(status)) {
        status = SelectConfiguration(pDevice);
    }
    if (!NT_SUCCESS(status)) {
        FreeUsbState(pDevice);
        return status;
    }
    // The result is ignored, so a controller that cannot be identified does not fail the start.
    IdentifyHostController(pDevice);
    return STATUS_SUCCESS;
}

// Afterwards m_pNextDeviceObject is null, so AllocateLowerRequest returns null and SubmitUrbSync
// answers STATUS_UNSUCCESSFUL without sending.
void ReleaseUsb(CDevice* pDevice) {
    FreeUsbState(pDevice);
    pDevice->m_pPhysicalDeviceObject = nullptr;
    pDevice->m_pFunctionalDeviceObject = nullptr;
    pDevice->m_pNextDeviceObject = nullptr;
}
