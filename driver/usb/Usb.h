// The driver's path to the USB stack: synchronous requests, the USB start and release, interface
// alternate settings, pipe resets, host controller identification and selective suspend. Every
// request goes to the lower device object and is bounded by USB_REQUEST_TIMEOUT.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsDevice.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbIoctl.h"

class CDevice;

// Five seconds, relative, in 100 ns units.
inline constexpr LONGLONG USB_REQUEST_TIMEOUT = -50'000'000;

// Sends one URB to the lower device and waits up to five seconds; a request still outstanding
// then is cancelled and reported as STATUS_IO_TIMEOUT. STATUS_UNSUCCESSFUL when no request packet
// could be allocated. The URB stays the caller's.
NTSTATUS SubmitUrbSync(CDevice* pDevice, URB* pUrb);

// First step of the device start: takes the device objects from the KSDEVICE, reads and checks
// the device and configuration descriptors, selects the configuration (every interface at
// alternate setting 0) and identifies the host controller. On failure everything it allocated is
// freed again.
NTSTATUS StartUsb(KSDEVICE* pKsDevice);

// Frees the descriptors and interface copies and clears the configuration handle and the three
// device-object pointers.
void ReleaseUsb(CDevice* pDevice);

// Asks the lower device for the host controller's symbolic name into `pName`, a zeroed
// USB_HUB_NAME buffer of which HOST_CONTROLLER_NAME_USABLE bytes may be written.
inline constexpr ULONG HOST_CONTROLLER_NAME_USABLE = 255;
NTSTATUS GetControllerName(CDevice* pDevice, USB_HUB_NAME* pName);

// Reads the host controller's PCI vendor and device IDs from its name into the context and logs
// them; the result is only informative.
NTSTATUS IdentifyHostController(CDevice* pDevice);

// Parses a host controller name "\??\PCI#VEN_vvvv&DEV_dddd...": `length` characters at `pName`,
// characters past them count as zero. Both IDs are 0 when the name has another prefix; a
// character that is not a hexadecimal digit counts as digit 0.
void ParseHostControllerName(const WCHAR* pName, ULONG length, ULONG* pVendorId, ULONG* pDeviceId);

// One select-interface request for `pInterface` (an entry of the interface table) with the given
// alternate setting. On success the returned interface information replaces the entry; on
// failure (STATUS_UNSUCCESSFUL) the entry stays as it was.
NTSTATUS SelectInterfaceSetting(CDevice* pDevice, USBD_INTERFACE_INFORMATION* pInterface,
                                UCHAR alternateSetting);

// Selects the highest alternate setting not above `highestSetting` that the device accepts,
// trying downwards; after the last refusal it pauses 50 ms and returns that failure. Nothing is
// sent when the interface has no table entry or is already at a non-zero setting.
NTSTATUS SelectAlternateSetting(CDevice* pDevice, ULONG interfaceIndex, signed char highestSetting);

// Resets a pipe and clears its stall. Success without a request when the interface has no table
// entry; STATUS_INVALID_PARAMETER for a pipe the interface does not have.
NTSTATUS ResetPipe(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex);

// Arms selective suspend: an idle notification whose callback asks for D1. Waits up to five
// seconds for the callback, else cancels the notification.
NTSTATUS SubmitIdleRequest(CDevice* pDevice);

// Brings the device back to D0 after 128 ms and waits until the power request is done.
NTSTATUS WakeDevice(CDevice* pDevice);
