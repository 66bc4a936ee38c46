/*
 * Turns the bytes of a store file into sections of values plus a list of problems. ParseRegFile
 * checks the size and byte-order mark, then runs a Parser over the text. The Parser pulls physical
 * lines from a LineReader, checks the header, and hands each trimmed line to ParseLine, which
 * dispatches on its first character. Byte lists ending in a backslash pull further lines from the
 * same reader. A failing step stores its message through Fail and returns false up to ParseLine,
 * which reports it; all results go straight into the caller's RegParseResult.
 */
#include "platform/registry/RegFile.h"

#include <optional>

#include "platform/registry/Registry.h"
#include "platform/registry/StoreLimits.h"
#include "platform/registry/ValueName.h"

namespace kv::registry {

namespace {

// Besides spaces and tabs it drops any '\r' still left after LineReader removed one, so a line
// ending in stray carriage returns still compares and parses.
std::string_view TrimEnd(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimStart(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// Callers test for a negative result before using the digit.
int HexValue(char c) {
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

// 1 to 8 hex digits as a 32-bit number.
std::optional<ULONG> ParseHex32(std::string_view digits) {
    // Each digit takes four of the 32 bits, so a ninth would push the top one out; nine or more
    // fail before any shifting. For example "0000000a" gives 10.
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    ULONG number = 0;
    for (char c : digits) {
        const int digit = HexValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        number = (number << 4) | static_cast<ULONG>(digit);
    }
    return number;
}

// Only ASCII letters are folded; every other byte, including those of UTF-8 sequences, must match
// exactly. Used to compare file key names with known keys and with existing sections.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The problem text shows bytes from the file: only printable ASCII, and not too much of it.
std::string Shown(std::string_view text, std::size_t maxShown = 24) {
    // A byte outside 0x20..0x7E becomes \xNN, so a tab shows as \x09. Past maxShown bytes the rest
    // is cut and "..." is added: 30 bytes show as the first 24 plus "...".
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < maxShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0x0F];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > maxShown) {
        shown += "...";
    }
    return shown;
}

// Physical lines of the text, without their line ends.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    // Each call returns the text up to the next '\n', with one trailing '\r' removed, and moves
    // past the '\n'. A final line without '\n' runs to the end and clears m_terminated. A file
    // that ends in '\n' yields no extra empty line, because the position then equals the size.
    bool Next(std::string_view& line) {
        if (m_position >= m_text.size()) {
            return false;
        }
        const std::size_t end = m_text.find('\n', m_position);
        m_terminated = end != std::string_view::npos;
        const std::size_t stop = m_terminated ? end : m_text.size();
        line = m_text.substr(m_position, stop - m_position);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // For an unterminated last line this goes one past the size, so the next call returns
        // false.
        m_position = stop + 1;
        ++m_number;
        return true;
    }
    std::size_t Number() const { return m_number; }
    // Whether the line last returned ended with a line end (only the last line of a file can lack
    // one).
    bool Terminated() const { return m_terminated; }

  private:
    std::string_view m_text;
    std::size_t m_position = 0;
    std::size_t m_number = 0;
    bool m_terminated = true;
};

// Used once: Run walks the whole text a single time, and the current key, pending message and
// line-too-long flag carry over from one line to the next.
class Parser {
  public:
    Parser(std::string_view text, const RegParseOptions& options, RegParseResult& result)
        : m_lines(text), m_options(options), m_result(result) {}

    void Run() {
        std::string_view line;
        if (!NextLine(line)) {
            Report(1, "empty file");
            return;
        }
        if (m_lineTooLong || TrimEnd(line) != kRegFileHeader) {
            Report(1, "bad header (expected \"" + std::string(kRegFileHeader) + "\")");
            // A file that lost only its header still has its values from the first line on.
            const std::string_view text = TrimStart(TrimEnd(line));
            if (!m_lineTooLong && !text.empty() && (text.front() == '[' || text.front() == '"')) {
                ParseLine(text);
            }
        }
        while (NextLine(line)) {
            // An over-long line is not parsed at all, so nothing on it, not even a "[key]", has
            // any effect.
            if (m_lineTooLong) {
                Report(m_lines.Number(), "line too long");
                continue;
            }
            ParseLine(TrimStart(TrimEnd(line)));
        }
    }

  private:
    // Every problem is counted, but text is kept only for the first kMaxReportedProblems (8). A
    // ninth bad line makes problemCount 9 while problems still holds 8.
    void Report(std::size_t line, std::string problem) {
        if (m_result.problems.size() < kMaxReportedProblems) {
            m_result.problems.push_back(RegProblem{line, std::move(problem)});
        }
        ++m_result.problemCount;
    }

    // Lets a step end with return Fail(...). The message is moved out when reported, so each
    // failure must set a fresh one.
    bool Fail(std::string problem) {
        m_problem = std::move(problem);
        return false;
    }

    // Every physical line, continuation lines included, passes through here, so m_lineTooLong
    // always describes the line just read.
    bool NextLine(std::string_view& line) {
        if (!m_lines.Next(line)) {
            return false;
        }
        m_lineTooLong = line.size() > kMaxLineBytes;
        return true;
    }

    // One logical line; a bad one is reported at the line where it went wrong and left out.
    void ParseLine(std::string_view text) {
        // Blank lines and ';' comment lines are skipped without a report.
        if (text.empty() || text.front() == ';') {
            return;
        }
        bool good = false;
        if (text.front() == '[') {
            good = ParseKeyLine(text);
        } else if (text.front() == '"' || text.front() == '@') {
            good = ParseValueLine(text);
        } else {
            good = Fail("unparsable line \"" + Shown(text) + "\"");
        }
        // m_lines.Number() is the last line read. After a byte list has consumed continuation
        // lines, that is where parsing stopped, not where the value began.
        if (!good) {
            Report(m_lines.Number(), std::move(m_problem));
        }
    }

    // Looks for the section whose key matches ignoring ASCII case; if none, it appends one. So a
    // key written twice merges into its first section, with the first spelling. The returned
    // reference is valid only until the next push_back.
    RegSection& SectionFor(std::string_view key) {
        for (RegSection& section : m_result.sections) {
            if (EqualIgnoringAsciiCase(section.key, key)) {
                return section;
            }
        }
        m_result.sections.push_back(RegSection{std::string(key), {}});
        return m_result.sections.back();
    }

    // With no known keys, every key is taken as written. Otherwise `known` gets the option's own
    // spelling, so sections carry that spelling rather than the file's.
    bool KnownKey(std::string_view key, std::string_view& known) const {
        if (m_options.knownKeys.empty()) {
            known = key;
            return true;
        }
        for (const std::string& candidate : m_options.knownKeys) {
            if (EqualIgnoringAsciiCase(candidate, key)) {
                known = candidate;
                return true;
            }
        }
        return false;
    }

    // On any failure m_current is left as it was, so the values that follow go on into the
    // previous section.
    bool ParseKeyLine(std::string_view text) {
        if (text.back() != ']') {
            return Fail("unterminated [key] line");
        }
        const std::string_view key = text.substr(1, text.size() - 2);
        if (key.empty()) {
            return Fail("empty key name");
        }
        if (key.front() == '-') {
            return Fail("a key deletion line is not a stored key");
        }
        std::string_view known;
        if (!KnownKey(key, known)) {
            return Fail("[" + Shown(key, 160) + "] is not a key of this device");
        }
        // m_current holds a copy of the key, not a reference into sections, which later push_backs
        // may move.
        m_current = SectionFor(known).key;
        m_haveCurrent = true;
        return true;
    }

    // Text between double quotes with \\ and \" escapes; `position` is at the opening quote and
    // ends after the closing one.
    bool ParseQuoted(std::string_view text, std::size_t& position, std::string& out) {
        ++position;
        while (position < text.size()) {
            const char c = text[position];
            if (c == '"') {
                ++position;
                return true;
            }
            if (c == '\\') {
                if (position + 1 == text.size()) {
                    break;
                }
                const char escaped = text[position + 1];
                if (escaped != '\\' && escaped != '"') {
                    return Fail("bad escape \"\\" + Shown(std::string_view(&escaped, 1)) + "\"");
                }
                out += escaped;
                position += 2;
                continue;
            }
            out += c;
            ++position;
        }
        return Fail("unterminated quoted text");
    }

    // '@' stands for the default value and leaves the name empty. The name is checked first, then
    // '=', then the data, then the section. So the data and its continuation lines are read before
    // a missing section is reported.
    bool ParseValueLine(std::string_view text) {
        std::size_t position = 0;
        std::u16string name;
        if (text.front() == '@') {
            position = 1;
        } else {
            std::string utf8;
            if (!ParseQuoted(text, position, utf8)) {
                return false;
            }
            auto utf16 = ToUtf16(utf8);
            if (!utf16) {
                return Fail("value name is not well-formed text");
            }
            name = std::move(*utf16);
        }
        // The length is counted in UTF-16 code units after conversion, not in UTF-8 bytes.
        if (name.size() > kMaxValueNameChars) {
            return Fail("value name too long");
        }
        if (!IsStorableName(name)) {
            return Fail("value name with control characters");
        }
        if (position >= text.size() || text[position] != '=') {
            return Fail("missing \"=\" after the value name");
        }
        // No spaces are allowed around '='; the data form starts right after it.
        const std::string_view form = text.substr(position + 1);
        ULONG type = 0;
        std::vector<UCHAR> data;
        if (!ParseData(form, type, data)) {
            return false;
        }
        // The first value before any key line makes defaultKey current, so later values before a
        // key line go there too.
        if (!m_haveCurrent) {
            if (m_options.defaultKey.empty()) {
                return Fail("value outside a [key] section");
            }
            m_current = SectionFor(m_options.defaultKey).key;
            m_haveCurrent = true;
        }
        SectionFor(m_current).values.Set(name, type, data);
        return true;
    }

    bool ParseData(std::string_view form, ULONG& type, std::vector<UCHAR>& data) {
        // "dword:0000000a" gives 10, stored little-endian as 0a 00 00 00. Nine or more digits
        // report out of range; a non-hex digit reports the digits as written.
        if (form.starts_with("dword:")) {
            const std::string_view digits = form.substr(6);
            const auto dword = ParseHex32(digits);
            if (!dword) {
                return Fail(digits.size() > 8 ? "dword value out of range"
                                              : "bad dword value \"" + Shown(digits) + "\"");
            }
            // On an unterminated last line, a short number such as "dword:0000" may be the start
            // of a longer one that was cut off, so only a full eight digits are taken.
            if (!m_lines.Terminated() && digits.size() != 8) {
                return Fail("dword value cut short at the end of the file");
            }
            type = REG_DWORD;
            data = {static_cast<UCHAR>(*dword), static_cast<UCHAR>(*dword >> 8),
                    static_cast<UCHAR>(*dword >> 16), static_cast<UCHAR>(*dword >> 24)};
            return true;
        }
        if (form.starts_with("hex:")) {
            type = REG_BINARY;
            return ParseByteList(form.substr(4), data);
        }
        if (form.starts_with("hex(")) {
            // N is 1 to 8 hex digits: "hex(7):aa" gives type 7 and the one byte 0xaa. "hex()"
            // fails, and so does a missing ':' after ')'.
            const std::size_t close = form.find(')');
            const auto number =
                close == std::string_view::npos ? std::nullopt : ParseHex32(form.substr(4, close - 4));
            if (!number || close + 1 >= form.size() || form[close + 1] != ':') {
                return Fail("bad value type in \"hex(...)\"");
            }
            type = *number;
            return ParseByteList(form.substr(close + 2), data);
        }
        if (form.starts_with("\"")) {
            return ParseString(form, type, data);
        }
        if (form == "-") {
            return Fail("a value deletion line is not a stored value");
        }
        return Fail("unknown value form \"" + Shown(form) + "\"");
    }

    // The quoted text must end the line. It is stored as UTF-16LE with a two-byte terminator: "ab"
    // becomes 61 00 62 00 00 00, six bytes. The limit check counts that terminator.
    bool ParseString(std::string_view form, ULONG& type, std::vector<UCHAR>& data) {
        std::size_t position = 0;
        std::string utf8;
        if (!ParseQuoted(form, position, utf8)) {
            return false;
        }
        if (position != form.size()) {
            return Fail("text after the quoted value");
        }
        const auto utf16 = ToUtf16(utf8);
        if (!utf16) {
            return Fail("string value is not well-formed text");
        }
        if ((utf16->size() + 1) * 2 > kMaxValueDataBytes) {
            return Fail("value data too long");
        }
        type = REG_SZ;
        for (char16_t c : *utf16) {
            data.push_back(static_cast<UCHAR>(c & 0xFF));
            data.push_back(static_cast<UCHAR>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
        return true;
    }

    // "aa,bb,..." with lines ending in "\" continued on the next line.
    bool ParseByteList(std::string_view first, std::vector<UCHAR>& data) {
        // Each trailing backslash is removed and the next line, trimmed, is appended, so "aa,\"
        // followed by "  bb" becomes "aa,bb". Continuation lines come from the same reader, so
        // they are never parsed as lines of their own.
        std::string list(first);
        // Three characters per byte is all a valid list can need.
        constexpr std::size_t kMaxListChars = kMaxValueDataBytes * 3;
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            std::string_view next;
            if (!NextLine(next)) {
                return Fail("data continues past the end of the file");
            }
            if (m_lineTooLong) {
                return Fail("line too long");
            }
            next = TrimStart(TrimEnd(next));
            // The cap is checked before appending, so a long chain of continuations cannot grow
            // the string past what the largest valid list needs.
            if (list.size() + next.size() > kMaxListChars) {
                return Fail("value data too long");
            }
            list += next;
        }
        // An empty list, as in "hex:", is a value with no data bytes.
        if (list.empty()) {
            return true;
        }
        std::string_view rest = list;
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view token = rest.substr(0, comma);
            // Each byte is exactly two hex digits between commas: "aa,0F" gives 0xaa and 0x0f. One
            // or three digits, spaces, or a trailing comma (which leaves an empty token) all fail.
            if (token.size() != 2 || HexValue(token[0]) < 0 || HexValue(token[1]) < 0) {
                return Fail("bad hex byte \"" + Shown(token) + "\"");
            }
            // Checked before the push, so the data never grows past kMaxValueDataBytes.
            if (data.size() == kMaxValueDataBytes) {
                return Fail("value data too long");
            }
            data.push_back(static_cast<UCHAR>(HexValue(token[0]) * 16 + HexValue(token[1])));
            if (comma == std::string_view::npos) {
                return true;
            }
            rest.remove_prefix(comma + 1);
        }
    }

    LineReader m_lines;
    const RegParseOptions& m_options;
    RegParseResult& m_result;
    std::string m_current;  // key of the section values go to
    bool m_haveCurrent = false;
    // Set by NextLine for the line just read.
    bool m_lineTooLong = false;
    // Message stored by Fail for ParseLine to report.
    std::string m_problem;
};

}  // namespace

// The size limit applies to the raw bytes, before any decoding. A UTF-16LE file is first converted
// to a local UTF-8 string that lives until Run returns, so the Parser sees only one encoding.
RegParseResult ParseRegFile(std::string_view bytes, const RegParseOptions& options) {
    RegParseResult result;
    if (bytes.size() > kMaxFileBytes) {
        result.problems.push_back(RegProblem{0, "file too large"});
        result.problemCount = 1;
        return result;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        const std::string text = Utf16LeToUtf8(bytes.substr(2));
        Parser(text, options, result).Run();
        return result;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    Parser(bytes, options, result).Run();
    return result;
}

}  // namespace kv::registry
