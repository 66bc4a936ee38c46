// How the commands read numbers from their arguments and show values and bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/kernel/NtTypes.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

// A decimal or 0x-prefixed hexadecimal number from 0 to `maximum`; nothing for anything else.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long maximum);
// ParseNumber; false with `failure` saying what `what` must be when it fails.
bool Parse(const char* what, const std::string& text, unsigned long maximum, unsigned long& value,
           Outcome& failure);
// "0x" and `digits` uppercase hex digits.
std::string Hex(unsigned long value, int digits);
// printf into the end of `out`, for results assembled before they are printed.
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Bytes as two-digit hex separated by spaces.
std::string Bytes(const UCHAR* data, std::size_t length);

}  // namespace kvcap
