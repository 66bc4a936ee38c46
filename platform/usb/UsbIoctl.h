// Internal device-control requests a function driver sends to the USB stack below it, and the
// records they carry.
#pragma once

#include "platform/kernel/NtTypes.h"

inline constexpr ULONG FILE_DEVICE_USB = 0x22;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Argument1: the URB.
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB =
    CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
// Argument1: a USB_HUB_NAME buffer; Argument2: its usable length in bytes.
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME =
    CTL_CODE(FILE_DEVICE_USB, 8, METHOD_NEITHER, FILE_ANY_ACCESS);
// Type3InputBuffer: a USB_IDLE_CALLBACK_INFO; InputBufferLength: its size.
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION =
    CTL_CODE(FILE_DEVICE_USB, 9, METHOD_NEITHER, FILE_ANY_ACCESS);

// A symbolic name returned by the stack: ActualLength is the size in bytes the whole record
// needs (name and terminating zero included); the name is as much of it as fitted.
struct USB_HUB_NAME {
    ULONG ActualLength;
    WCHAR HubName[1];
};

// Called by the USB stack at PASSIVE_LEVEL when the device may be suspended.
using USB_IDLE_CALLBACK = void (*)(PVOID context);

struct USB_IDLE_CALLBACK_INFO {
    USB_IDLE_CALLBACK IdleCallback;
    PVOID IdleContext;
};
static_assert(sizeof(USB_IDLE_CALLBACK_INFO) == 16);
