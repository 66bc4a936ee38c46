/*
 * Converts value names between the UTF-16 that callers pass and UTF-8, folds them to upper case
 * for comparison, and decides whether a name can be stored. FoldCase maps each unit on its own
 * through FoldChar, so the length never changes, and any unit outside the covered ranges is left
 * as it is, surrogates included. ToUtf8 and ToUtf16 are strict and return nothing for any
 * ill-formed input. Utf16LeToUtf8 never fails; it marks each bad unit with a byte that cannot
 * occur in UTF-8. IsStorableName leaves the surrogate-pairing check to ToUtf8, after its own
 * length and control-character tests.
 */
#include "platform/registry/ValueName.h"

#include "platform/registry/StoreLimits.h"

namespace kv::registry {

namespace {

// Maps one UTF-16 unit to its capital by a fixed offset per range and returns any unmatched unit
// unchanged. The order of the tests matters: ASCII letters are handled before the early return for
// everything below 0xE0. Example: 0x61 becomes 0x41.
char16_t FoldChar(char16_t c) {
    if (c >= u'a' && c <= u'z') {
        return static_cast<char16_t>(c - 0x20);
    }
    // Everything else below 0xE0 is returned as it is, including capitals, digits, the Latin-1
    // capitals 0xC0..0xDE and 0xDF.
    if (c < 0xE0) {
        return c;
    }
    // Latin-1 small letters except the division sign; y with diaeresis has its capital elsewhere.
    if (c <= 0xFE) {
        // Example: 0xE9 becomes 0xC9, while 0xF7 stays 0xF7.
        return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Greek small alpha..omega (final sigma folds to sigma) and Cyrillic small letters.
    if (c == 0x3C2) {
        return 0x3A3;
    }
    // Both ranges sit 0x20 above their capitals: 0x3B1 becomes 0x391, and 0x430 becomes 0x410.
    if ((c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x44F)) {
        return static_cast<char16_t>(c - 0x20);
    }
    // This Cyrillic block sits 0x50 above its capitals, so 0x450 becomes 0x400.
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    return c;
}

// The surrogate tests take char32_t, so they serve both for widened UTF-16 units and for decoded
// code points.
bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Encodes one code point as one to four bytes. The output is valid UTF-8 only if the caller passes
// a value up to 0x10FFFF that is not a surrogate. Example: 0xE9 takes the two-byte branch and
// becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A byte that appears in no well-formed UTF-8.
constexpr char kNeverUtf8 = '\xFF';

}  // namespace

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        c = FoldChar(c);
    }
    return folded;
}

// The reserve of one byte per unit is only a lower bound; the string grows for multi-byte
// characters.
std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c)) {
            // A high surrogate must be followed directly by a low one; a high surrogate at the
            // end, or before any other unit, fails the whole conversion.
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) {
                return std::nullopt;
            }
            // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the loop
            // then skips the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsLowSurrogate(c)) {
            return std::nullopt;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Decodes one sequence per pass of the loop. The lead byte gives the number of continuation bytes
// and the smallest code point that length may encode; the second value is what catches overlong
// forms.
std::optional<std::u16string> ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            // Continuation bytes (10xxxxxx) and lead bytes from 0xF8 up cannot start a sequence.
            return std::nullopt;
        }
        // Written as a subtraction from the remaining length so the test cannot overflow; i is
        // always below size() here.
        if (extra > text.size() - i - 1) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Example: C0 80 decodes to 0, which is below least 0x80, so the overlong form is refused.
        // ED A0 80 decodes to 0xD800 and is refused as a surrogate.
        if (c < least || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            return std::nullopt;
        }
        // Code points above 0xFFFF are split back into a surrogate pair, the inverse of the step
        // in ToUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

// Never fails. Each bad unit becomes kNeverUtf8, so the well-formed text around it is kept.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) -> char32_t {
        // Units are read little-endian: the first byte of each pair is the low half.
        return static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        // A high surrogate is joined only with a low surrogate directly after it, and that low
        // unit is then consumed.
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            text += kNeverUtf8;
        } else {
            AppendUtf8(text, unit);
        }
    }
    // An odd byte count leaves one byte that is never read as a unit, so it is marked once at the
    // end.
    if (bytes.size() % 2 != 0) {
        text += kNeverUtf8;
    }
    return text;
}

bool IsStorableName(std::u16string_view name) {
    // The limit counts UTF-16 units, because size() of a u16string_view does.
    if (name.size() > kMaxValueNameChars) {
        return false;
    }
    for (char16_t c : name) {
        // Refuses any unit below 0x20, such as tab and the line breaks, and also 0x7F.
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    // Only the success of the conversion is used here; the converted text is thrown away.
    return ToUtf8(name).has_value();
}

}  // namespace kv::registry
