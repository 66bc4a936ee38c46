#include "platform/registry/RegFile.h"

#include <algorithm>
#include <optional>

#include "platform/registry/Registry.h"
#include "platform/registry/StoreLimits.h"
#include "platform/registry/ValueName.h"

namespace kv::registry {

namespace {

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

// Physical lines of the text, without their line ends.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : m_text(text) {}

    bool Next(std::string_view& line) {
        if (m_position >= m_text.size()) {
            return false;
        }
        const std::size_t end = m_text.find('\n', m_position);
        const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
        line = m_text.substr(m_position, stop - m_position);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        m_position = stop + 1;
        ++m_number;
        return true;
    }
    std::size_t Number() const { return m_number; }

  private:
    std::string_view m_text;
    std::size_t m_position = 0;
    std::size_t m_number = 0;
};

class Parser {
  public:
    explicit Parser(std::string_view text) : m_lines(text) {}

    RegParseResult Run() {
        RegParseResult result;
        result.ok = ParseAll(result.sections);
        if (!result.ok) {
            result.sections.clear();
            result.errorLine = std::max<std::size_t>(m_lines.Number(), 1);  // an empty file fails at line 1
            result.problem = std::move(m_problem);
        }
        return result;
    }

  private:
    bool Fail(std::string problem) {
        m_problem = std::move(problem);
        return false;
    }

    bool NextLine(std::string_view& line) {
        if (!m_lines.Next(line)) {
            return false;
        }
        m_lineTooLong = line.size() > kMaxLineBytes;
        return true;
    }

    bool ParseAll(std::vector<RegSection>& sections) {
        std::string_view line;
        if (!NextLine(line) || m_lineTooLong || TrimEnd(line) != kRegFileHeader) {
            return Fail("bad header (expected \"" + std::string(kRegFileHeader) + "\")");
        }
        RegSection* current = nullptr;
        while (NextLine(line)) {
            if (m_lineTooLong) {
                return Fail("line too long");
            }
            const std::string_view text = TrimStart(TrimEnd(line));
            if (text.empty() || text.front() == ';') {
                continue;
            }
            if (text.front() == '[') {
                if (!ParseKeyLine(text, sections, current)) {
                    return false;
                }
            } else if (text.front() == '"' || text.front() == '@') {
                if (current == nullptr) {
                    return Fail("value outside a [key] section");
                }
                if (!ParseValueLine(text, current->values)) {
                    return false;
                }
            } else {
                return Fail("unparsable line");
            }
        }
        return true;
    }

    bool ParseKeyLine(std::string_view text, std::vector<RegSection>& sections, RegSection*& current) {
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
        for (RegSection& section : sections) {
            if (EqualIgnoringAsciiCase(section.key, key)) {
                current = &section;
                return true;
            }
        }
        sections.push_back(RegSection{std::string(key), {}});
        current = &sections.back();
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
                    return Fail(std::string("bad escape \"\\") + escaped + "\"");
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

    bool ParseValueLine(std::string_view text, ValueTable& values) {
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
                return Fail("value name is not valid UTF-8");
            }
            name = std::move(*utf16);
        }
        if (name.size() > kMaxValueNameChars) {
            return Fail("value name too long");
        }
        if (!IsStorableName(name)) {
            return Fail("value name with control characters");
        }
        if (position >= text.size() || text[position] != '=') {
            return Fail("missing \"=\" after the value name");
        }
        const std::string_view form = text.substr(position + 1);
        ULONG type = 0;
        std::vector<UCHAR> data;
        if (!ParseData(form, type, data)) {
            return false;
        }
        values.Set(name, type, data);
        return true;
    }

    bool ParseData(std::string_view form, ULONG& type, std::vector<UCHAR>& data) {
        if (form.starts_with("dword:")) {
            const std::string_view digits = form.substr(6);
            const auto dword = ParseHex32(digits);
            if (!dword) {
                return Fail(digits.size() > 8 ? "dword value out of range"
                                              : "bad dword value \"" + std::string(digits) + "\"");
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
        return Fail("unknown value form");
    }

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
            return Fail("string value is not valid UTF-8");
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
            if (list.size() + next.size() > kMaxListChars) {
                return Fail("value data too long");
            }
            list += next;
        }
        if (list.empty()) {
            return true;
        }
        std::string_view rest = list;
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view token = rest.substr(0, comma);
            if (token.size() != 2 || HexValue(token[0]) < 0 || HexValue(token[1]) < 0) {
                return Fail("bad hex byte \"" + std::string(token.substr(0, 16)) + "\"");
            }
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
    bool m_lineTooLong = false;
    std::string m_problem;
};

// The text as UTF-8, whichever of the two encodings the file uses.
std::optional<std::string> DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        std::u16string units(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                             (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        }
        return ToUtf8(units);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return std::string(bytes);
}

}  // namespace

RegParseResult ParseRegFile(std::string_view bytes) {
    if (bytes.size() > kMaxFileBytes) {
        RegParseResult result;
        result.problem = "file too large";
        return result;
    }
    const auto text = DecodeText(bytes);
    if (!text) {
        RegParseResult result;
        result.problem = "malformed UTF-16 text";
        return result;
    }
    return Parser(*text).Run();
}

}  // namespace kv::registry
