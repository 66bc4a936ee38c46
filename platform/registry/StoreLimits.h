// Bounds on everything the store reads from a caller or from a file, so that no length is taken on
// trust.
#pragma once

#include <cstddef>

namespace kv::registry {

// The platform's limit on a value name, in UTF-16 units.
inline constexpr std::size_t kMaxValueNameChars = 16383;
// Our limit on one value's data; the driver's values are 4 bytes, anything near this is hostile.
inline constexpr std::size_t kMaxValueDataBytes = std::size_t{1} << 20;
// One physical line of a store file. The writer wraps data lines, so only a name comes near it.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 16;
// A whole store file; a few thousand values take a few hundred kilobytes.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
// Longest store file name we make, leaving room for the suffixes of temporary and set-aside files
// within the file system's 255 bytes.
inline constexpr std::size_t kMaxFileNameBytes = 224;

}  // namespace kv::registry
