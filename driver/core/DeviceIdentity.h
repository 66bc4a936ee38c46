// The model identity of a device as the filter rules test it: VID:PID, bcdDevice and the two
// variant bytes iManufacturer and iProduct of the USB device descriptor.
#pragma once

#include "driver/core/Device.h"

struct DEVICE_IDENTITY {
    USHORT Vendor = 0;
    USHORT Product = 0;
    USHORT Release = 0;        // bcdDevice
    UCHAR Manufacturer = 0;    // iManufacturer
    UCHAR ProductVariant = 0;  // iProduct

    // VID:PID packed as 0xVVVVPPPP.
    ULONG Model() const { return (ULONG{Vendor} << 16) | Product; }
    // (bcdDevice << 16) | (iProduct << 8) | iManufacturer
    ULONG DescriptorCode() const {
        return (ULONG{Release} << 16) | (ULONG{ProductVariant} << 8) | Manufacturer;
    }
};

// All zero before the device descriptor has been read.
inline DEVICE_IDENTITY IdentityOf(const CDevice* pDevice) {
    DEVICE_IDENTITY identity;
    const USB_DEVICE_DESCRIPTOR* descriptor = pDevice->m_pUsbDeviceDescriptor;
    if (descriptor != nullptr) {
        identity.Vendor = descriptor->idVendor;
        identity.Product = descriptor->idProduct;
        identity.Release = descriptor->bcdDevice;
        identity.Manufacturer = descriptor->iManufacturer;
        identity.ProductVariant = descriptor->iProduct;
    }
    return identity;
}
