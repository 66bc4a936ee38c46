/*
 * Implements the USBD helper routines a function driver calls on descriptors and URBs. They walk a
 * descriptor buffer by bLength, find an interface descriptor by up to five filters, build a
 * SELECT_CONFIGURATION URB sized for a list of interfaces, check a configuration descriptor at one
 * of three depths, and fill get-descriptor and vendor or class URBs.
 * USBD_ParseConfigurationDescriptorEx calls USBD_ParseDescriptors repeatedly, restarting just past
 * each interface descriptor that fails the filters. No state is kept between calls, and the URB
 * from USBD_CreateConfigurationRequestEx comes from nonpaged pool and is handed to the caller.
 */
#include "platform/usb/Usbd.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/kernel/Pool.h"

namespace {

// UrbHeader.Length is a USHORT, so a configuration URB longer than this could not describe itself;
// the cap makes the later narrowing cast exact.
constexpr ULONG kMaxUrbLength = 0xFFFF;

// Offset of `position` inside the buffer, or `totalLength` when it lies outside.
ULONG OffsetOf(const UCHAR* base, ULONG totalLength, const void* position) {
    const auto* at = static_cast<const UCHAR*>(position);
    // Positions before the buffer and the one-past-the-end position both map to totalLength, which
    // leaves the parse loop no room, so the search finds nothing.
    if (at < base || at >= base + totalLength) {
        return totalLength;
    }
    return static_cast<ULONG>(at - base);
}

// Running state for level-3 validation: settings spans the whole configuration, while endpoints
// and the counts are reset at each interface descriptor.
struct InterfaceCheck {
    std::set<std::pair<UCHAR, UCHAR>> settings;  // (number, alternate) seen
    std::set<UCHAR> endpoints;                   // addresses in the current setting
    const UCHAR* descriptor = nullptr;           // current interface descriptor
    ULONG expectedEndpoints = 0;
    ULONG countedEndpoints = 0;
};

// Reports where the check failed through the optional offset out-parameter and always returns the
// invalid-configuration status.
USBD_STATUS Fail(UCHAR** offset, const UCHAR* at) {
    if (offset != nullptr) {
        *offset = const_cast<UCHAR*>(at);
    }
    return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
}

}  // namespace

USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType) {
    auto* base = static_cast<UCHAR*>(descriptorBuffer);
    if (base == nullptr) {
        return nullptr;
    }
    ULONG position = OffsetOf(base, totalLength, startPosition);
    // Returns the first descriptor of the type at or after the start, the start itself included,
    // so repeated searches must begin past the previous hit. A bLength below 2, or one running
    // past totalLength, ends the search with nullptr rather than skipping ahead.
    while (totalLength - position >= sizeof(USB_COMMON_DESCRIPTOR)) {
        auto* common = reinterpret_cast<USB_COMMON_DESCRIPTOR*>(base + position);
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || common->bLength > totalLength - position) {
            return nullptr;
        }
        if (common->bDescriptorType == descriptorType) {
            return common;
        }
        position += common->bLength;
    }
    return nullptr;
}

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
    if (configurationDescriptor == nullptr) {
        return nullptr;
    }
    const ULONG total = configurationDescriptor->wTotalLength;
    auto* base = reinterpret_cast<UCHAR*>(configurationDescriptor);
    // A null start means the beginning of the buffer. The configuration header there has the
    // configuration type, so it never matches the interface type.
    PVOID position = startPosition != nullptr ? startPosition : base;
    while (true) {
        USB_COMMON_DESCRIPTOR* common =
            USBD_ParseDescriptors(base, total, position, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (common == nullptr) {
            return nullptr;
        }
        auto* candidate = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(common);
        // An interface descriptor shorter than the full nine bytes is skipped, not reported, since
        // its filter fields may lie beyond its end.
        const bool complete = common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR);
        // A -1 in any filter matches every value; for example, (1, -1, -1, -1, -1) returns the
        // first setting found for interface 1.
        if (complete && (interfaceNumber == -1 || candidate->bInterfaceNumber == interfaceNumber) &&
            (alternateSetting == -1 || candidate->bAlternateSetting == alternateSetting) &&
            (interfaceClass == -1 || candidate->bInterfaceClass == interfaceClass) &&
            (interfaceSubClass == -1 || candidate->bInterfaceSubClass == interfaceSubClass) &&
            (interfaceProtocol == -1 || candidate->bInterfaceProtocol == interfaceProtocol)) {
            return candidate;
        }
        position = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
    if (configurationDescriptor == nullptr || interfaceList == nullptr) {
        return nullptr;
    }
    ULONG length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    ULONG count = 0;
    // The list ends at the first entry with a null InterfaceDescriptor; each entry adds one record
    // sized for its setting's endpoints.
    for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        length += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
        ++count;
        if (length > kMaxUrbLength) {
            return nullptr;
        }
    }
    // Even with no interfaces, the allocation covers the whole _URB_SELECT_CONFIGURATION, embedded
    // first record included.
    length = std::max<ULONG>(length, sizeof(_URB_SELECT_CONFIGURATION));
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, length, USBD_POOL_TAG));
    if (urb == nullptr) {
        return nullptr;
    }
    // Zeroing leaves ConfigurationHandle, and every pipe field other than MaximumTransferSize, at
    // zero.
    std::memset(urb, 0, length);
    urb->UrbHeader.Length = static_cast<USHORT>(length);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    auto* record = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG i = 0; i < count; ++i) {
        USBD_INTERFACE_LIST_ENTRY& entry = interfaceList[i];
        auto* information = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(record);
        const ULONG pipes = entry.InterfaceDescriptor->bNumEndpoints;
        information->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
        information->InterfaceNumber = entry.InterfaceDescriptor->bInterfaceNumber;
        information->AlternateSetting = entry.InterfaceDescriptor->bAlternateSetting;
        information->NumberOfPipes = pipes;
        for (ULONG pipe = 0; pipe < pipes; ++pipe) {
            information->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // Each list entry gets a pointer to its own record inside the URB. That pointer stays
        // valid as long as the URB does, so the caller can find its record after the request.
        entry.Interface = information;
        record += information->Length;
    }
    return urb;
}

// Level 1 checks only the configuration header against bufferLength. Level 2 also walks every
// descriptor's bLength chain and checks the minimum sizes of interface and endpoint descriptors.
// Level 3 adds the numbering, duplicate and endpoint-count rules. A level outside 1 to 3, or a
// null descriptor, is a parameter error rather than a descriptor error, and *offset stays null.
USBD_STATUS USBD_ValidateConfigurationDescriptor(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                                 ULONG bufferLength, USHORT level, UCHAR** offset, ULONG) {
    if (offset != nullptr) {
        *offset = nullptr;
    }
    if (configurationDescriptor == nullptr || level < 1 || level > 3) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    const auto* base = reinterpret_cast<const UCHAR*>(configurationDescriptor);
    if (bufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configurationDescriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configurationDescriptor->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        configurationDescriptor->wTotalLength < configurationDescriptor->bLength ||
        configurationDescriptor->wTotalLength > bufferLength) {
        return Fail(offset, base);
    }
    if (level == 1) {
        return USBD_STATUS_SUCCESS;
    }
    const ULONG total = configurationDescriptor->wTotalLength;
    const UCHAR interfaces = configurationDescriptor->bNumInterfaces;
    InterfaceCheck check;
    // Returns true when no setting is open, or when the open one had exactly the number of
    // endpoints its bNumEndpoints promised.
    auto closeSetting = [&]() {
        return check.descriptor == nullptr || check.countedEndpoints == check.expectedEndpoints;
    };
    ULONG position = configurationDescriptor->bLength;
    while (position < total) {
        const UCHAR* at = base + position;
        // A descriptor whose bLength is below 2, or runs past wTotalLength, stops the walk here,
        // so position always advances and stays inside the buffer.
        if (total - position < sizeof(USB_COMMON_DESCRIPTOR) || at[0] < sizeof(USB_COMMON_DESCRIPTOR) ||
            at[0] > total - position) {
            return Fail(offset, at);
        }
        const UCHAR length = at[0];
        const UCHAR type = at[1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
                return Fail(offset, at);
            }
            if (level >= 3) {
                const auto* descriptor = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(at);
                if (!closeSetting()) {
                    return Fail(offset, check.descriptor);
                }
                // Interface numbers must lie below bNumInterfaces, and each (number, alternate
                // setting) pair may appear only once; for example, with bNumInterfaces 2,
                // interface number 2 fails.
                if (descriptor->bInterfaceNumber >= interfaces ||
                    !check.settings.emplace(descriptor->bInterfaceNumber, descriptor->bAlternateSetting)
                         .second) {
                    return Fail(offset, at);
                }
                check.descriptor = at;
                check.expectedEndpoints = descriptor->bNumEndpoints;
                check.countedEndpoints = 0;
                check.endpoints.clear();
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                return Fail(offset, at);
            }
            if (level >= 3) {
                const UCHAR address = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(at)->bEndpointAddress;
                // An endpoint must follow an interface descriptor, have its low four bits non-zero
                // and bits 6-4 clear, and not repeat within its setting. The same address may
                // recur in another setting, because the set is cleared at each interface.
                if (check.descriptor == nullptr || (address & 0x0F) == 0 || (address & 0x70) != 0 ||
                    !check.endpoints.insert(address).second) {
                    return Fail(offset, at);
                }
                ++check.countedEndpoints;
            }
        }
        position += length;
    }
    if (level >= 3) {
        if (!closeSetting()) {
            return Fail(offset, check.descriptor);
        }
        // Every interface must offer alternate setting 0. With bNumInterfaces 2 and settings
        // {(0,0),(1,1)}, interface 1 fails and *offset points at the configuration header.
        for (UCHAR number = 0; number < interfaces; ++number) {
            if (check.settings.count({number, 0}) == 0) {
                return Fail(offset, base);
            }
        }
    }
    return USBD_STATUS_SUCCESS;
}

// Fills only the fields named here; any other part of the URB keeps what it already held.
void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, URB* link) {
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.Hdr.Length = length;
    request.TransferBufferLength = transferBufferLength;
    request.TransferBufferMDL = transferBufferMdl;
    request.TransferBuffer = transferBuffer;
    request.DescriptorType = descriptorType;
    request.Index = descriptorIndex;
    request.LanguageId = languageId;
    request.UrbLink = link;
}

// function picks vendor or class and the recipient, and the IN bit of transferFlags picks the
// direction, as VendorOrClassRequest reads them; fields not named here are left untouched.
void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer,
                           PMDL transferBufferMdl, ULONG transferBufferLength, URB* link) {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& vendor = urb->UrbControlVendorClassRequest;
    vendor.Hdr.Function = function;
    vendor.Hdr.Length = length;
    vendor.TransferBufferLength = transferBufferLength;
    vendor.TransferBufferMDL = transferBufferMdl;
    vendor.TransferBuffer = transferBuffer;
    vendor.RequestTypeReservedBits = reservedBits;
    vendor.Request = request;
    vendor.Value = value;
    vendor.Index = index;
    vendor.TransferFlags = transferFlags;
    vendor.UrbLink = link;
}
