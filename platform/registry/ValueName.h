// Value names: UTF-16 as the driver passes them, UTF-8 in the store file, compared without regard
// to case as the platform compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::registry {

// The name with its letters in upper case, the form in which names are compared. Folds ASCII,
// Latin-1, Greek and Cyrillic letters, which covers every name a driver writes.
std::u16string FoldCase(std::u16string_view name);

// UTF-8 of well-formed UTF-16; nothing for an unpaired surrogate.
std::optional<std::string> ToUtf8(std::u16string_view text);
// UTF-16 of well-formed UTF-8; nothing for malformed, overlong, surrogate or out-of-range sequences.
std::optional<std::u16string> ToUtf16(std::string_view text);

// UTF-8 of UTF-16LE bytes. A unit that is not part of well-formed text (a lone surrogate, a last
// odd byte) becomes a byte that is never valid UTF-8, so that a reader of the text finds exactly
// the line it is on malformed.
std::string Utf16LeToUtf8(std::string_view bytes);

// Whether a value can carry this name: within the platform's length limit, well-formed UTF-16 and
// free of control characters (a line break in a name would break the one-line-per-value file).
bool IsStorableName(std::u16string_view name);

}  // namespace kv::registry
