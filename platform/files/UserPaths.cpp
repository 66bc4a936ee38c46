/*
 * Maps drive-letter paths to per-letter directories and converts text between UTF-8 and UTF-16.
 * NativePath accepts a letter, a colon and then nothing or a slash of either kind. It rebuilds the
 * rest under DriveDirectory with backslashes turned into forward slashes, and its UTF-16 overload
 * narrows the path first and then does the same. DriveDirectory reads the environment and tries to
 * create the directory on every call. Widen and Narrow keep no state and replace each malformed
 * unit with U+FFFD rather than stopping.
 */
#include "platform/files/UserPaths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kv::files {

namespace {

// The base for default drive directories is XDG_DATA_HOME when it is set and non-empty, else
// $HOME/.local/share, else "." (the working directory), so a path always comes back.
std::string DataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/share";
    }
    return ".";
}

}  // namespace

std::string DriveDirectory(char letter) {
    // Lower case names the default directory and upper case names the variable, so 'd' and 'D'
    // land in the same place: both read KV_DRIVE_D and fall back to drive_d.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const std::string variable = std::string("KV_DRIVE_") + upper;
    std::string directory;
    if (const char* chosen = std::getenv(variable.c_str()); chosen != nullptr && *chosen != '\0') {
        directory = chosen;
    } else {
        directory = DataHome() + "/kv3817/drive_" + lower;
    }
    // A creation failure goes into the error_code and is dropped; a caller only notices it when a
    // later open in the directory fails.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return directory;
}

std::string NativePath(std::string_view path) {
    // Only a letter, a colon, and then the end or a slash counts as a drive path; "C:file" and
    // "CC:\x" are returned unchanged.
    const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/');
    if (!drive) {
        return std::string(path);
    }
    std::string out = DriveDirectory(path[0]);
    std::string_view rest = path.substr(2);
    // Leading separators are stripped, so "D:\\a" and "D:/a" both give DriveDirectory('D') + "/a",
    // while "D:" and "D:\" give the directory itself with no trailing slash.
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty()) {
        out += '/';
        for (char c : rest) {
            // Only backslashes are rewritten; every other byte of the rest is copied as it is.
            out += c == '\\' ? '/' : c;
        }
    }
    return out;
}

std::string NativePath(std::u16string_view path) {
    return NativePath(Narrow(path));
}

std::u16string Widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Each step decodes one sequence starting at i. If a lead byte's continuation bytes are
    // missing or malformed, the result is U+FFFD and i moves on by one byte, so the next byte is
    // tried as a new start.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        auto cont = [&](size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F);
        };
        char32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 0x6 && cont(1)) {
            code = (static_cast<char32_t>(c & 0x1F) << 6) | bits(1);
            length = 2;
        } else if ((c >> 4) == 0xE && cont(1) && cont(2)) {
            code = (static_cast<char32_t>(c & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            length = 3;
        } else if ((c >> 3) == 0x1E && cont(1) && cont(2) && cont(3)) {
            code = (static_cast<char32_t>(c & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            length = 4;
        }
        // Values above U+10FFFF and surrogate code points decoded from UTF-8 are not characters,
        // so they also become U+FFFD.
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
            code = 0xFFFD;
        }
        // For example, U+1F600 minus 0x10000 is 0xF600; its high ten bits 0x3D give 0xD83D and its
        // low ten bits 0x200 give 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::string Narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A high surrogate followed by a low one is joined into one code point and both units are
        // consumed; a lone surrogate of either kind becomes U+FFFD.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        // The byte count depends on the range: one below 0x80, two below 0x800, three below
        // 0x10000, four above that. For example, U+00E9 gives C3 A9.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace kv::files
