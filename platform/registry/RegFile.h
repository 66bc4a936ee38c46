// The registry export text format, as the store files are written: a header line, a blank line,
// then per key a "[key]" line and one line per value ("Name"=dword:0000000a, "Name"=hex(N):aa,bb,
// "Name"="text"), each section closed by a blank line. Pure text in and out; no file access.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/ValueTable.h"

namespace kv::registry {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// The header line and the blank line after it.
std::string BeginRegFile();
// Appends "[key]", the values in their order, and the closing blank line. Names must be storable
// (IsStorableName). Data lines are wrapped as the export format wraps them.
void AppendRegSection(std::string& text, std::string_view key, const ValueTable& values);

struct RegSection {
    std::string key;  // between the brackets, as written
    ValueTable values;
};

struct RegParseResult {
    bool ok = false;
    std::vector<RegSection> sections;  // in file order; a key written twice is one section
    std::size_t errorLine = 0;         // 1-based, when !ok
    std::string problem;               // when !ok, e.g. "bad hex byte \"zz\""
};

// Reads a store file: UTF-8 (with or without a byte-order mark) or UTF-16LE with its byte-order
// mark, CRLF or LF line ends, ";" comment lines, continued data lines. Every length and number is
// checked against the store's limits; anything it cannot take exactly is an error.
RegParseResult ParseRegFile(std::string_view bytes);

}  // namespace kv::registry
