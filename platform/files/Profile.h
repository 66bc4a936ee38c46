// Private profile (INI) files: sections in brackets, key=value lines, ';' comments, names
// compared without regard to case, a missing file or key giving the caller's default. Paths go
// through NativePath (UserPaths.h). Files are read as UTF-8 (a UTF-8 or UTF-16LE byte-order mark
// is honoured) and written back in the encoding they had; new files are UTF-8.
#pragma once

#include <string>

#include "platform/com/ComBase.h"

// The value of `key` in section `app` copied into `buffer` (at most `size` - 1 characters and a
// terminator), surrounding blanks and one pair of matching quotes removed; `defaultValue` (blanks
// at its end removed) when the file, section or key is missing. With `app` null: the section
// names, with `key` null: the key names of the section, each terminated, the list ended by an
// extra terminator. Returns the characters copied, without the final terminator.
DWORD GetPrivateProfileStringW(const WCHAR* app, const WCHAR* key, const WCHAR* defaultValue, WCHAR* buffer,
                               DWORD size, const WCHAR* fileName);
// Sets `key` of section `app` to `value`, adding the section or the key at its end when missing;
// `value` null deletes the key, `key` null the whole section. The file is created when missing and
// replaced whole (never left half written). FALSE when it cannot be read back or written.
BOOL WritePrivateProfileStringW(const WCHAR* app, const WCHAR* key, const WCHAR* value,
                                const WCHAR* fileName);

namespace kv::files {

// The largest profile file the calls read (a bigger one reads as missing and is not rewritten).
inline constexpr size_t kMaxProfileBytes = 1 << 20;

// Whether `fileName` is a profile file the calls can read: it exists, is a regular file of at
// most kMaxProfileBytes, and holds text (no NUL or other control bytes outside a UTF-16 file).
// False with a sentence saying what is wrong.
bool InspectProfileFile(const std::u16string& fileName, std::string& problem);

}  // namespace kv::files
