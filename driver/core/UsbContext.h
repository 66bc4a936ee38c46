// USB state of the device context, owned by the USB transport: the device-object links, the
// descriptors read at start, the selected configuration with its interface table, the stream
// endpoint table and the host controller's IDs.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

// The device presents at most four interfaces with at most eight pipes each.
inline constexpr ULONG USB_MAX_INTERFACES = 4;
inline constexpr ULONG USB_MAX_PIPES = 8;

struct CUsbContext {
    // Target of registry and power requests.
    DEVICE_OBJECT* m_pPhysicalDeviceObject = nullptr;
    DEVICE_OBJECT* m_pFunctionalDeviceObject = nullptr;
    // Receives every URB and internal request; its StackSize sizes every request packet.
    DEVICE_OBJECT* m_pNextDeviceObject = nullptr;
    // D0 once USB has started; streaming transfers run only in D0.
    DEVICE_POWER_STATE m_nDevicePowerState = PowerDeviceUnspecified;
    // The streaming transfers' endpoint per (interface, pipe), null when none is open.
    PVOID m_pStreamEndpoints[USB_MAX_INTERFACES][USB_MAX_PIPES] = {};
    // The 18-byte device descriptor; idVendor and idProduct identify the model.
    USB_DEVICE_DESCRIPTOR* m_pUsbDeviceDescriptor = nullptr;
    // The whole configuration descriptor, wTotalLength bytes.
    USB_CONFIGURATION_DESCRIPTOR* m_pUsbConfigurationDescriptor = nullptr;
    USBD_CONFIGURATION_HANDLE m_hUsbConfiguration = nullptr;
    // Per interface number, a private copy of its interface information (Length bytes, pipes
    // included); AlternateSetting is the setting last selected. Null for absent interfaces.
    USBD_INTERFACE_INFORMATION* m_pUsbInterfaces[USB_MAX_INTERFACES] = {};
    // PCI IDs of the host controller, 0 when not identified; only logged.
    ULONG m_nHostControllerVendorId = 0;
    ULONG m_nHostControllerDeviceId = 0;
    // 1 while an alternate-setting change is in progress; changed only by atomic exchange.
    volatile LONG m_nAlternateSettingChanging = 0;
};
