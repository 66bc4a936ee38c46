// The 16-byte globally unique identifier shared by the kernel-streaming layouts and the COM layer,
// with the registry string form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in both directions.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/NtTypes.h"

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}

namespace kv::guid {

// "{6F814BE9-9AF6-43CF-9249-C0345A000211}": upper-case hex, as the registry writes it.
inline std::string ToString(const GUID& g) {
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

namespace detail {

constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `digits` hex digits from `text` at `at`; nullopt when one is not a hex digit.
constexpr std::optional<ULONG> HexField(std::string_view text, size_t at, size_t digits) {
    ULONG value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<ULONG>(d);
    }
    return value;
}

}  // namespace detail

// Parses the registry form, braces optional; nullopt for anything else.
constexpr std::optional<GUID> Parse(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    GUID g{};
    const auto d1 = detail::HexField(text, 0, 8);
    const auto d2 = detail::HexField(text, 9, 4);
    const auto d3 = detail::HexField(text, 14, 4);
    if (!d1 || !d2 || !d3) {
        return std::nullopt;
    }
    g.Data1 = *d1;
    g.Data2 = static_cast<USHORT>(*d2);
    g.Data3 = static_cast<USHORT>(*d3);
    constexpr size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        const auto b = detail::HexField(text, kByteAt[i], 2);
        if (!b) {
            return std::nullopt;
        }
        g.Data4[i] = static_cast<UCHAR>(*b);
    }
    return g;
}

}  // namespace kv::guid

// A GUID constant written as its registry string; a malformed literal does not compile.
consteval GUID MakeGuid(const char* text) {
    std::string_view view(text);
    const auto parsed = kv::guid::Parse(view);
    if (!parsed) {
        throw "malformed GUID literal";
    }
    return *parsed;
}
