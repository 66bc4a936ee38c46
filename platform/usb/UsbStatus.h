// Status codes of the USB stack: the USBD status a URB carries back, and the NT status codes the
// USB path returns that the kernel's status list does not name.
#pragma once

#include "platform/kernel/NtStatus.h"

using USBD_STATUS = LONG;

// Bits 31-30: 00 success, 01 pending, 1x error; a negative value is an error.
constexpr bool USBD_SUCCESS(USBD_STATUS status) {
    return status >= 0;
}
constexpr bool USBD_ERROR(USBD_STATUS status) {
    return status < 0;
}
constexpr bool USBD_PENDING(USBD_STATUS status) {
    return (static_cast<ULONG>(status) >> 30) == 1;
}

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
// Errors reported by the device or the bus.
inline constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<USBD_STATUS>(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<USBD_STATUS>(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = static_cast<USBD_STATUS>(0xC0006000);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = static_cast<USBD_STATUS>(0xC0000012);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);
// Errors found in the request itself.
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = static_cast<USBD_STATUS>(0x80000500);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR =
    static_cast<USBD_STATUS>(0x80000F00);
inline constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = static_cast<USBD_STATUS>(0xC0001000);
inline constexpr USBD_STATUS USBD_STATUS_SET_CONFIG_FAILED = static_cast<USBD_STATUS>(0xC0002000);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = static_cast<USBD_STATUS>(0xC0003000);

// A synchronous USB request that the device did not answer in time.
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
// A second idle notification while one is pending.
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011);
// Descriptors or answers from the device that do not hold together.
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009C);
