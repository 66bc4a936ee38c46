// Scalar types of the platform's kernel vocabulary, defined for our own kernel stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using NTSTATUS = std::int32_t;
using KPRIORITY = LONG;
using KIRQL = UCHAR;
using WCHAR = char16_t;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// Four-character pool tags are written as they read ('Wdm '), stored little-endian like the platform.
constexpr ULONG MakePoolTag(const char (&t)[5]) {
    return static_cast<ULONG>(static_cast<unsigned char>(t[0])) |
           (static_cast<ULONG>(static_cast<unsigned char>(t[1])) << 8) |
           (static_cast<ULONG>(static_cast<unsigned char>(t[2])) << 16) |
           (static_cast<ULONG>(static_cast<unsigned char>(t[3])) << 24);
}
