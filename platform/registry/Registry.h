// The configuration manager's value store as the driver sees it: a key per device instance holding
// named values, opened with IoOpenDeviceRegistryKey and read and written value by value.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/Handle.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
inline constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
inline constexpr ULONG KEY_QUERY_VALUE = 0x0001;
inline constexpr ULONG KEY_SET_VALUE = 0x0002;
inline constexpr ULONG KEY_READ = 0x20019;
inline constexpr ULONG KEY_ALL_ACCESS = 0xF003F;

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ULONG REG_LINK = 6;
inline constexpr ULONG REG_MULTI_SZ = 7;
inline constexpr ULONG REG_QWORD = 11;

// The store could not be written to (or read from) its file.
inline constexpr NTSTATUS STATUS_REGISTRY_IO_FAILED = static_cast<NTSTATUS>(0xC000014D);

struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    WCHAR* Buffer;
};

enum KEY_VALUE_INFORMATION_CLASS : LONG {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};

// Laid out as the platform's: fixed header, the name in UTF-16, then the data at DataOffset.
struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;  // bytes
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);

// Fixed header and the name, no data.
struct KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;  // bytes
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);

// Fixed header and the data, no name.
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source);

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType, ULONG desiredAccess,
                                 HANDLE* keyHandle);
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, const UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS infoClass, PVOID keyValueInformation, ULONG length,
                         ULONG* resultLength);
NTSTATUS ZwSetValueKey(HANDLE keyHandle, const UNICODE_STRING* valueName, ULONG titleIndex, ULONG type,
                       const void* data, ULONG dataSize);
// Writes this process's changes of the key's store through to the disk, atomically and one writer
// at a time; values other processes saved meanwhile are kept.
NTSTATUS ZwFlushKey(HANDLE keyHandle);
// Keys are closed with ZwClose (platform/kernel/Handle.h): key handles derive from kv::HandleObject.
