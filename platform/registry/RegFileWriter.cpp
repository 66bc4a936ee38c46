/*
 * Writes value tables in the text form that ParseRegFile reads back: BeginRegFile gives the
 * header, and AppendRegSection adds one key with a line per value. Only a four-byte REG_DWORD is
 * written as "dword:". Every other value, strings included, becomes a comma-separated hex byte
 * list with its type, wrapped with trailing backslashes.
 */
#include "platform/registry/RegFile.h"

#include <cstdio>

#include "platform/registry/Registry.h"
#include "platform/registry/ValueName.h"

namespace kv::registry {

namespace {

// The export format breaks a data line after the byte that passes this column, so that the line
// with its ",\" stays within 80 columns; continuation lines are indented by two spaces.
constexpr std::size_t kWrapColumn = 76;

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, UCHAR byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// Only the backslash and the double quote are escaped, the two escapes ParseQuoted accepts.
void AppendQuoted(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

void AppendValueLine(std::string& out, const StoredValue& value) {
    const std::size_t lineStart = out.size();
    if (value.name.empty()) {
        out += '@';  // the key's default value
    } else {
        AppendQuoted(out, ToUtf8(value.name).value_or(std::string()));
    }
    out += '=';
    char number[24];
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const ULONG dword = static_cast<ULONG>(value.data[0]) | (static_cast<ULONG>(value.data[1]) << 8) |
                            (static_cast<ULONG>(value.data[2]) << 16) |
                            (static_cast<ULONG>(value.data[3]) << 24);
        // %08x always gives eight lowercase digits, which the parser requires on a final line
        // without a line end. For example, 10 becomes dword:0000000a.
        std::snprintf(number, sizeof number, "dword:%08x\n", dword);
        out += number;
        return;
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        // The type number is written in lowercase hex, which ParseHex32 reads back.
        std::snprintf(number, sizeof number, "hex(%x):", value.type);
        out += number;
    }
    std::size_t column = out.size() - lineStart;
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        AppendHexByte(out, value.data[i]);
        column += 2;
        if (i + 1 < value.data.size()) {
            out += ',';
            ++column;
            // With an 8-column prefix such as "A"=hex: and three columns per byte and comma, the
            // first break comes after the 23rd byte (column 77). Each continuation line then holds
            // 25 bytes. No comma or break follows the last byte.
            if (column > kWrapColumn) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    out += '\n';
}

}  // namespace

std::string BeginRegFile() {
    return std::string(kRegFileHeader) + "\n\n";
}

void AppendRegSection(std::string& text, std::string_view key, const ValueTable& values) {
    text += '[';
    text += key;
    text += "]\n";
    for (const StoredValue& value : values.Values()) {
        AppendValueLine(text, value);
    }
    text += '\n';
}

}  // namespace kv::registry
