// The USBD library: parsing configuration descriptors, building select-configuration requests and
// the URB builders drivers use for control requests.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/usb/Urb.h"

// Pool tag of the URBs the library allocates; the caller frees them with ExFreePool.
inline constexpr ULONG USBD_POOL_TAG = MakePoolTag("USBD");

// The first descriptor of `descriptorType` at or after `startPosition` inside the `totalLength`
// bytes at `descriptorBuffer`, or null. A descriptor that claims fewer than 2 bytes or runs past
// the end stops the search.
USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);

// The first interface descriptor at or after `startPosition` that matches every criterion that is
// not -1. The search stays inside wTotalLength bytes of the configuration descriptor, which the
// caller has read in full.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);

// A select-configuration URB for the interfaces of `interfaceList` (ended by an entry with a null
// descriptor), each with room for the pipes its descriptor declares. Every entry's `Interface`
// is pointed at its record inside the URB. Allocated from pool (USBD_POOL_TAG); null when the
// allocation fails or the request would not fit a URB. The caller frees it with ExFreePool.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList);

// Checks a configuration descriptor of which `bufferLength` bytes are present, at one of three
// levels: 1 the header (length, type, wTotalLength within the buffer); 2 also every descriptor
// inside wTotalLength (no zero or overrunning lengths, full-sized interface and endpoint
// descriptors); 3 also the interface layout (numbers below bNumInterfaces, each with alternate
// setting 0, no duplicate settings, endpoint counts that match bNumEndpoints, valid and unique
// endpoint addresses per setting). On failure `*offset` (if given) points at the offending
// descriptor. `tag` is accepted for the platform's signature; nothing is allocated.
USBD_STATUS USBD_ValidateConfigurationDescriptor(USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                                 ULONG bufferLength, USHORT level, UCHAR** offset, ULONG tag);

void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, URB* link);

// `function` is one of the URB_FUNCTION_VENDOR_* / URB_FUNCTION_CLASS_* codes.
void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer,
                           PMDL transferBufferMdl, ULONG transferBufferLength, URB* link);
