/*
 * Reads and writes INI-style settings files behind GetPrivateProfileStringW and
 * WritePrivateProfileStringW. Each call loads the whole file afresh into lines, with no cache.
 * LoadFile records the file's encoding and line ending; Parse classifies a line on demand;
 * FindSection and FindKey locate names without regard to ASCII case. A write edits the line
 * vector, then Store writes every line back in the same encoding through a temporary file renamed
 * over the original. InspectProfileFile runs the same load with problems reported.
 */
#include "platform/files/Profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/files/UserPaths.h"

namespace {

using kv::files::kMaxProfileBytes;

enum class Encoding { Utf8, Utf8Bom, Utf16 };

struct ProfileText {
    std::vector<std::u16string> lines;
    Encoding encoding = Encoding::Utf8;
    bool crlf = false;
};

enum class Load { Missing, Loaded, Refused };

std::u16string_view Trim(std::u16string_view text) {
    // Newline is not in the set because lines are already split at '\n'.
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char16_t Fold(char16_t c) {
    // Only ASCII letters fold, so names that differ in other letters' case do not match.
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Where a file's text is not text: the offset of the first control byte (code unit) that no INI
// file carries, or nullopt.
std::optional<size_t> ControlAt(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') {
            return i;
        }
    }
    return std::nullopt;
}

// Missing covers every failure of stat, not only an absent file; writers treat it as an empty
// profile.
Load LoadFile(const std::string& path, ProfileText& out, std::string* problem) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (problem) {
            *problem = "does not exist or cannot be reached";
        }
        return Load::Missing;
    }
    if (!S_ISREG(info.st_mode)) {
        if (problem) {
            *problem = "is not a regular file";
        }
        return Load::Refused;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxProfileBytes) {
        if (problem) {
            *problem = "is " + std::to_string(info.st_size) + " bytes, more than a settings file can be (" +
                       std::to_string(kMaxProfileBytes) + ")";
        }
        return Load::Refused;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (problem) {
            *problem = "cannot be opened for reading";
        }
        return Load::Refused;
    }
    // One byte more than stat saw: a file that grew since is refused rather than read in part.
    std::string bytes;
    // For example, if stat reports 100 bytes, up to 101 are read, and 101 means the file grew. A
    // file that shrank is read as it now is.
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() > static_cast<size_t>(info.st_size) || bytes.size() > kMaxProfileBytes) {
        if (problem) {
            *problem = "grew while it was read";
        }
        return Load::Refused;
    }
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        out.encoding = Encoding::Utf16;
        // The bytes are read as little-endian pairs after the mark: 0x41 0x00 gives u'A'. An odd
        // last byte is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
    } else {
        std::string_view view(bytes);
        if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") {
            out.encoding = Encoding::Utf8Bom;
            view.remove_prefix(3);
        }
        // A NUL byte is not text; the conversion would keep it, the check below finds it.
        text = kv::files::Widen(view);
    }
    // The control check runs only when a problem is wanted, so the profile functions, which pass
    // null, still load such files; only InspectProfileFile refuses them.
    if (problem) {
        if (const auto at = ControlAt(text)) {
            *problem = "is not a text file (control character near character " + std::to_string(*at) + ")";
            return Load::Refused;
        }
    }
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\n', start);
        std::u16string line =
            text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        // A single line ending in CR marks the whole file as CRLF, and Store then writes every
        // line that way.
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
            out.crlf = true;
        }
        if (end == std::u16string::npos) {
            // A text ending in '\n' yields no empty last line: "a\nb\n" gives two lines, and an
            // empty file gives none.
            if (!line.empty()) {
                out.lines.push_back(std::move(line));
            }
            break;
        }
        out.lines.push_back(std::move(line));
        start = end + 1;
    }
    return Load::Loaded;
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    LineKind kind = LineKind::Blank;
    std::u16string_view name;
    std::u16string_view value;
};

// The views in the result point into `raw`, so they hold only while that string lives unchanged.
// Only ';' starts a comment.
Line Parse(const std::u16string& raw) {
    Line line;
    const std::u16string_view text = Trim(raw);
    if (text.empty()) {
        return line;
    }
    if (text.front() == u';') {
        line.kind = LineKind::Comment;
        return line;
    }
    if (text.front() == u'[') {
        line.kind = LineKind::Section;
        // The name is what lies between '[' and the first ']', trimmed; without a ']' it is the
        // rest of the line.
        const size_t close = text.find(u']');
        line.name =
            Trim(text.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
        return line;
    }
    const size_t equals = text.find(u'=');
    line.name = Trim(text.substr(0, equals));
    if (line.name.empty()) {
        line.kind = LineKind::Comment;  // "=value": nothing a lookup can name
        return line;
    }
    line.kind = LineKind::Key;
    // A line without '=' is a key with an empty value.
    if (equals != std::u16string_view::npos) {
        line.value = Trim(text.substr(equals + 1));
    }
    return line;
}

std::u16string_view Unquote(std::u16string_view value) {
    // Only matching quotes at both ends are removed: 'a' gives a, while "a' stays as it is.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The lines of section `app`: [header, end), header = end = size when there is none.
std::pair<size_t, size_t> FindSection(const ProfileText& profile, std::u16string_view app) {
    const size_t count = profile.lines.size();
    for (size_t i = 0; i < count; ++i) {
        const Line line = Parse(profile.lines[i]);
        // Only the first header of that name counts; keys under a later header of the same name
        // are never found.
        if (line.kind == LineKind::Section && SameName(line.name, app)) {
            size_t end = i + 1;
            while (end < count && Parse(profile.lines[end]).kind != LineKind::Section) {
                ++end;
            }
            return {i, end};
        }
    }
    return {count, count};
}

std::optional<size_t> FindKey(const ProfileText& profile, std::pair<size_t, size_t> section,
                              std::u16string_view key) {
    for (size_t i = section.first + 1; i < section.second; ++i) {
        const Line line = Parse(profile.lines[i]);
        if (line.kind == LineKind::Key && SameName(line.name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

DWORD CopyString(std::u16string_view text, WCHAR* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // Text is cut to size - 1 units; the count excludes the terminator.
    const size_t copied = std::min<size_t>(text.size(), size - 1);
    text.copy(buffer, copied);
    buffer[copied] = u'\0';
    return static_cast<DWORD>(copied);
}

// A list of names, each terminated, with a final terminator; cut to fit as the platform cuts it.
DWORD CopyList(const std::vector<std::u16string_view>& names, WCHAR* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // An empty list ends in one terminator. Otherwise, for example, {"ab", "c"} in 10 units gives
    // "ab\0c\0\0" and 5, while in 4 units it gives "ab\0\0" and 2.
    if (size == 1) {
        buffer[0] = u'\0';
        return 0;
    }
    size_t at = 0;
    for (const auto name : names) {
        for (char16_t c : name) {
            // Two units are always kept free for the closing pair of terminators.
            if (at + 2 >= size) {
                buffer[size - 2] = u'\0';
                buffer[size - 1] = u'\0';
                return size - 2;
            }
            buffer[at++] = c;
        }
        if (at + 2 >= size) {
            buffer[size - 2] = u'\0';
            buffer[size - 1] = u'\0';
            return size - 2;
        }
        buffer[at++] = u'\0';
    }
    buffer[at] = u'\0';
    return static_cast<DWORD>(at);
}

std::u16string_view View(const WCHAR* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

bool Store(const std::string& path, const ProfileText& profile) {
    std::u16string text;
    for (const auto& line : profile.lines) {
        text += line;
        // Every line gets a terminator, the last one included.
        text += profile.crlf ? u"\r\n" : u"\n";
    }
    std::string bytes;
    if (profile.encoding == Encoding::Utf16) {
        bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    } else {
        if (profile.encoding == Encoding::Utf8Bom) {
            bytes = "\xEF\xBB\xBF";
        }
        bytes += kv::files::Narrow(text);
    }
    // The same limit as LoadFile applies, so a file written here can always be loaded again.
    if (bytes.size() > kMaxProfileBytes) {
        return false;  // it could not be read back
    }
    // The whole file is written beside the old one and then takes its place.
    const std::string temporary = path + ".kvtmp" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return false;
        }
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        if (!file) {
            file.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The rename replaces the old file in one step, so readers see either the old or the new text.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

DWORD GetPrivateProfileStringW(const WCHAR* app, const WCHAR* key, const WCHAR* defaultValue, WCHAR* buffer,
                               DWORD size, const WCHAR* fileName) {
    ProfileText profile;
    if (fileName != nullptr) {
        // A load failure is ignored, so a missing or refused file reads as an empty profile and
        // yields the default.
        LoadFile(kv::files::NativePath(View(fileName)), profile, nullptr);
    }
    if (app == nullptr) {
        std::vector<std::u16string_view> names;
        for (const auto& raw : profile.lines) {
            const Line line = Parse(raw);
            if (line.kind == LineKind::Section) {
                // Every header is listed, so a section name given twice appears twice.
                names.push_back(line.name);
            }
        }
        return CopyList(names, buffer, size);
    }
    const auto section = FindSection(profile, View(app));
    if (key == nullptr) {
        std::vector<std::u16string_view> names;
        // For a missing section, first is the line count, so this loop does not run and the list
        // is empty.
        for (size_t i = section.first + 1; i < section.second; ++i) {
            const Line line = Parse(profile.lines[i]);
            if (line.kind == LineKind::Key) {
                names.push_back(line.name);
            }
        }
        return CopyList(names, buffer, size);
    }
    if (section.first < profile.lines.size()) {
        if (const auto at = FindKey(profile, section, View(key))) {
            return CopyString(Unquote(Parse(profile.lines[*at]).value), buffer, size);
        }
    }
    std::u16string_view fallback = View(defaultValue);
    // Only trailing spaces of the default are removed, not tabs or leading spaces.
    while (!fallback.empty() && fallback.back() == u' ') {
        fallback.remove_suffix(1);
    }
    return CopyString(fallback, buffer, size);
}

BOOL WritePrivateProfileStringW(const WCHAR* app, const WCHAR* key, const WCHAR* value,
                                const WCHAR* fileName) {
    if (app == nullptr || fileName == nullptr) {
        return FALSE;
    }
    const std::string path = kv::files::NativePath(View(fileName));
    ProfileText profile;
    // Only Refused fails; a missing file is created by the Store below.
    if (LoadFile(path, profile, nullptr) == Load::Refused) {
        return FALSE;
    }
    const auto section = FindSection(profile, View(app));
    const bool found = section.first < profile.lines.size();
    auto& lines = profile.lines;
    if (key == nullptr) {
        if (found) {
            // The section is erased from its header up to the next header, along with its comments
            // and blank lines. Only the first section of that name goes.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(section.first),
                        lines.begin() + static_cast<std::ptrdiff_t>(section.second));
        }
        return Store(path, profile) ? TRUE : FALSE;
    }
    // Line breaks inside a value would make keys of their own.
    std::u16string entry = std::u16string(Trim(View(key))) + u"=";
    for (char16_t c : View(value)) {
        entry.push_back(c == u'\r' || c == u'\n' ? u' ' : c);
    }
    if (found) {
        const auto at = FindKey(profile, section, View(key));
        if (value == nullptr) {
            if (at) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
            }
        } else if (at) {
            lines[*at] = entry;
        } else {
            size_t insert = section.second;
            // The key goes before the section's trailing blank lines, so the blank line before the
            // next header stays. For example, [S], a=1, "", [T] takes the new key at index 2.
            while (insert > section.first + 1 && Parse(lines[insert - 1]).kind == LineKind::Blank) {
                --insert;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), entry);
        }
    } else if (value != nullptr) {
        // A blank line separates the new section from the last non-blank line.
        if (!lines.empty() && Parse(lines.back()).kind != LineKind::Blank) {
            lines.emplace_back();
        }
        lines.push_back(u"[" + std::u16string(Trim(View(app))) + u"]");
        lines.push_back(entry);
    }
    // The file is stored even when nothing changed, such as a delete of a missing key.
    return Store(path, profile) ? TRUE : FALSE;
}

namespace kv::files {

// This is the only caller that asks for a problem, so only here do control characters refuse a
// file; a missing file also gives false.
bool InspectProfileFile(const std::u16string& fileName, std::string& problem) {
    ProfileText profile;
    return LoadFile(NativePath(fileName), profile, &problem) == Load::Loaded;
}

}  // namespace kv::files
