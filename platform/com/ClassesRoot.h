// HKEY_CLASSES_ROOT: the tree of keys where COM servers register their classes. It lives beside
// the device stores (one file, "classes.reg", in the store directory) and is read again from the
// file when it changed, so that a server registered by one process is found by the next.
// A key has a default value (empty name) and named values; every change is written at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ComBase.h"
#include "platform/registry/Registry.h"  // value types (REG_SZ, REG_DWORD)

struct RegKeyObject;
using HKEY = RegKeyObject*;

// The root; never closed.
extern const HKEY HKEY_CLASSES_ROOT;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;

// Opens `subKey` ("A\B\C", relative to `parent`), creating the keys that are missing.
LONG RegCreateKeyW(HKEY parent, const WCHAR* subKey, HKEY* result);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyW(HKEY parent, const WCHAR* subKey, HKEY* result);
LONG RegCloseKey(HKEY key);
// Sets a value (`name` null or empty: the default value). REG_SZ data is UTF-16 with its
// terminator counted in `size`.
LONG RegSetValueExW(HKEY key, const WCHAR* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Reads a value: `*size` in is the buffer's length, out the value's; ERROR_MORE_DATA when the
// buffer is short (nothing copied). `data` null asks only for the size.
LONG RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// The name of the index-th subkey (in name order); ERROR_NO_MORE_ITEMS past the last,
// ERROR_MORE_DATA when `nameLength` characters (with terminator) do not hold it.
LONG RegEnumKeyW(HKEY key, DWORD index, WCHAR* name, DWORD nameLength);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyW(HKEY parent, const WCHAR* subKey);

namespace kv::com {

// Convenience over the calls above for tools and tests.
// The string value `name` of `path` (below HKEY_CLASSES_ROOT); false when absent or not a string.
bool ReadClassesString(std::u16string_view path, std::u16string_view name, std::u16string& value);
// True when the key exists.
bool ClassesKeyExists(std::u16string_view path);
// Forgets the tree in memory; the next call reads the file again (tests, a store directory change).
void ReloadClassesRoot();

}  // namespace kv::com
