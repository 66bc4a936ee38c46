/*
 * Parses command numbers and formats text for display. ParseNumber accepts an unsigned decimal or
 * 0x-hex value up to a maximum, and Parse wraps it with a usage failure. Hex, Appendf and Bytes
 * build display strings with snprintf-style formatting.
 */
#include "tools/kvcap/CommandText.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace kvcap {

std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long maximum) {
    // Signs are refused here because std::stoull accepts a leading minus and wraps it to a large
    // value.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    try {
        const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
        std::size_t used = 0;
        const unsigned long long value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        // Every character after any prefix must be consumed: "0x1F" gives 31, while "12ab" stops
        // after two digits and is refused. A lone "0x" and values beyond unsigned long long throw
        // and land in the catch.
        if (used != text.size() - (hex ? 2 : 0) || value > maximum) {
            return std::nullopt;
        }
        return static_cast<unsigned long>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Parse(const char* what, const std::string& text, unsigned long maximum, unsigned long& value,
           Outcome& failure) {
    const auto parsed = ParseNumber(text, maximum);
    if (!parsed) {
        char range[64];
        std::snprintf(range, sizeof(range), "a number from 0 to 0x%lX (decimal or 0x hex)", maximum);
        failure = Outcome::Usage(std::string(what) + " '" + text + "' must be " + range);
        return false;
    }
    value = *parsed;
    return true;
}

std::string Hex(unsigned long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*lX", digits, value);
    return text;
}

void Appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first vsnprintf only measures the output. The va_copy keeps a fresh list for the second
    // call, which writes into length+1 bytes to fit its terminator before the string is trimmed
    // back.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
}

std::string Bytes(const UCHAR* data, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char text[4];
        std::snprintf(text, sizeof(text), i == 0 ? "%02X" : " %02X", data[i]);
        out += text;
    }
    return out;
}

}  // namespace kvcap
