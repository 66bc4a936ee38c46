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

struct RegProblem {
    std::size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string problem;   // e.g. "bad hex byte \"zz\"", printable ASCII only
};

struct RegParseOptions {
    // The keys a file may hold (compared without regard to case). A "[key]" line naming another is
    // a bad line, and the values after it stay in the key before it. Empty: every key is taken.
    std::vector<std::string> knownKeys;
    // The key of values that come before any "[key]" line; empty: such values are bad lines.
    std::string defaultKey;
};

// The problems a parse keeps in detail; the rest are only counted.
inline constexpr std::size_t kMaxReportedProblems = 8;

struct RegParseResult {
    std::vector<RegSection> sections;  // in file order; a key written twice is one section
    std::vector<RegProblem> problems;  // the first kMaxReportedProblems, in file order
    std::size_t problemCount = 0;      // every bad line
    bool Clean() const { return problemCount == 0; }
};

// Reads a store file: UTF-8 (with or without a byte-order mark) or UTF-16LE with its byte-order
// mark, CRLF or LF line ends, ";" comment lines, continued data lines. Every length and number is
// checked against the store's limits. A line it cannot take exactly (with the continuation lines
// of its value) is left out and reported; every other value is read. A last line without its line
// end was cut short: a dword on it must have all eight digits.
RegParseResult ParseRegFile(std::string_view bytes, const RegParseOptions& options = {});

}  // namespace kv::registry
