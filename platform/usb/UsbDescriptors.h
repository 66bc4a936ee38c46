// Standard USB descriptors and requests as they travel on the bus: packed little-endian records
// with the sizes the bus defines, and the request codes of the default control pipe.
#pragma once

#include "platform/kernel/NtTypes.h"

// These are the bDescriptorType values. GetDescriptor puts one in the high byte of wValue, and
// USBD_ParseDescriptors matches them while walking a buffer.
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

#pragma pack(push, 1)

// Every descriptor starts with these two bytes. Walkers step from one descriptor to the next by
// adding bLength, so a bLength below 2 would stall them.
struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};

// wTotalLength covers this header and every descriptor that follows it in the configuration; this
// is the span the parsers and the validator walk.
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};

// bNumEndpoints counts the endpoint descriptors that follow before the next interface descriptor;
// level-3 validation checks that count.
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};

// bString runs on to fill bLength, so the character count is (bLength - 2) / 2; for example,
// bLength 10 holds 4 characters. For that reason its size is not pinned below.
struct USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
};

#pragma pack(pop)

// The packing keeps these records at their bus sizes; without it, the 9-byte and 7-byte records
// would be padded after their USHORT fields.
static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// bmRequestType: direction (bit 7), type (bits 6-5), recipient (bits 4-0).
inline constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0x00;
// The fields are ORed together; for example, a vendor request to an interface that reads from the
// device is 0x80 | 0x40 | 0x01 = 0xC1.
inline constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 0x80;
inline constexpr UCHAR BMREQUEST_STANDARD = 0x00;
inline constexpr UCHAR BMREQUEST_CLASS = 0x20;
inline constexpr UCHAR BMREQUEST_VENDOR = 0x40;
inline constexpr UCHAR BMREQUEST_TO_DEVICE = 0x00;
inline constexpr UCHAR BMREQUEST_TO_INTERFACE = 0x01;
inline constexpr UCHAR BMREQUEST_TO_ENDPOINT = 0x02;
inline constexpr UCHAR BMREQUEST_TO_OTHER = 0x03;

inline constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
inline constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
inline constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
inline constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
inline constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;

// These are feature selectors for the wValue of CLEAR_FEATURE and SET_FEATURE; ResetPipe sends
// ENDPOINT_STALL with the endpoint address in wIndex.
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
inline constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;

// Bytes one (micro)frame carries on an endpoint: wMaxPacketSize bits 10-0 times the number of
// transactions in bits 12-11 (high-bandwidth endpoints).
constexpr ULONG UsbEndpointPayload(USHORT wMaxPacketSize) {
    // For 0x1400, bits 10-0 give 1024 and bits 12-11 give 2, so the result is 1024 * 3 = 3072
    // bytes; 0x0200 gives 512.
    return static_cast<ULONG>(wMaxPacketSize & 0x07FF) * (1 + ((wMaxPacketSize >> 11) & 0x03));
}
