/*
 * Maps the names a user gives to `settings --set` onto the registry value names the driver reads.
 * The constructor builds one entry per setting from the driver module's catalogue: a count of 1
 * for device-wide settings, the view's value count otherwise, and 'A' as the character of index 0.
 * Resolve tries the registry spelling first, then NAME[i] or NAME:i. When neither fits, it fills
 * `failure` with a usage message: either the index range an indexed setting expects, or that no
 * such setting exists.
 */
#include "tools/kvcap/SettingNames.h"

#include <algorithm>
#include <cctype>

#include "tools/kvcap/CommandText.h"

namespace kvcap {

namespace {

// The lengths are compared first, so std::equal never reads past `b`. Bytes are compared
// case-insensitively through tolower.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Labels an indexed setting for messages by its value count. 16 is per-channel, 32 is per-stream,
// and any other count is per-slot.
const char* KindOf(ULONG count) {
    switch (count) {
        case 16:
            return "per-channel";
        case 32:
            return "per-stream";
        default:
            return "per-slot";
    }
}

// "NAME[3]" or "NAME:3": the plain name and the index text; nothing for a name without one.
std::optional<std::pair<std::string, std::string>> SplitIndex(const std::string& text) {
    // "GAIN[3]" gives ("GAIN", "3"), and "GAIN[]" gives an empty index text. A '[' at position 0
    // falls through to the colon form.
    if (!text.empty() && text.back() == ']') {
        const auto open = text.rfind('[');
        if (open != std::string::npos && open > 0) {
            return std::make_pair(text.substr(0, open), text.substr(open + 1, text.size() - open - 2));
        }
    }
    // rfind takes the last colon, so "A:B:3" splits into "A:B" and "3".
    const auto colon = text.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

SettingNames::SettingNames(const DriverModule& module) {
    // Called with no device and no snapshot. Each setting view the callback receives appends one
    // entry to m_names through the context pointer.
    module.QueryDevice(
        nullptr, nullptr,
        [](const KV_SETTING_VIEW* view, void* context) {
            // Indexed values are stored under the base name and one character per index.
            static_cast<std::vector<SettingName>*>(context)->push_back(
                {view->Name, view->Scheme == KvSettingDeviceWide ? 1 : view->Count, 'A'});
        },
        &m_names);
}

const SettingName* SettingNames::FindBase(const std::string& name) const {
    const auto found = std::find_if(m_names.begin(), m_names.end(),
                                    [&](const SettingName& n) { return SameName(n.base, name); });
    return found == m_names.end() ? nullptr : &*found;
}

std::optional<std::string> SettingNames::Resolve(const std::string& text, Outcome& failure) const {
    // The registry spelling first: a device-wide name, or a base with its index character.
    for (const SettingName& name : m_names) {
        // Returns the driver's own spelling, whatever case the user typed.
        if (name.count == 1 && SameName(name.base, text)) {
            return name.base;
        }
        // The text must be the base plus exactly one character. For example, base "Gain" with
        // count 16 and text "GainC" gives index 'C' - 'A' = 2 and returns "GainC".
        if (name.count > 1 && text.size() == name.base.size() + 1 &&
            SameName(name.base, text.substr(0, name.base.size()))) {
            const auto index =
                static_cast<unsigned char>(text.back()) - static_cast<unsigned char>(name.first);
            // A case-folded distance, so "gainc" also works: index 'c' - 'A' = 34 is out of range
            // for 16, but lower = 2 gives "GainC".
            const auto lower =
                static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(text.back()))) -
                static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name.first)));
            if (index >= 0 && static_cast<ULONG>(index) < name.count) {
                return name.base + static_cast<char>(name.first + index);
            }
            if (lower >= 0 && static_cast<ULONG>(lower) < name.count && lower < 26) {
                return name.base + static_cast<char>(name.first + lower);
            }
        }
    }
    if (const auto split = SplitIndex(text)) {
        const SettingName* name = FindBase(split->first);
        if (name != nullptr && name->count > 1) {
            // ParseNumber gets count - 1 as its limit. When it yields nothing, the message states
            // the range 0 to count - 1.
            const auto index = ParseNumber(split->second, name->count - 1);
            if (!index) {
                failure = Outcome::Usage(name->base + " is " + KindOf(name->count) +
                                         ": the index must be 0 to " + std::to_string(name->count - 1));
                return std::nullopt;
            }
            // For example, "Gain[3]" becomes "Gain" + ('A' + 3) = "GainD". From index 26 upward
            // the character continues past 'Z' in character-code order.
            return name->base + static_cast<char>(name->first + *index);
        }
    }
    // A bare base name of an indexed setting is refused with the accepted forms. For count 16,
    // last = 'A' + 15 = 'P', so the message reads "A..P for 0..15". The letters offered stop at
    // 'Z' even when there are 32 values.
    if (const SettingName* name = FindBase(text); name != nullptr && name->count > 1) {
        const char last = static_cast<char>(name->first + std::min<ULONG>(name->count, 26) - 1);
        failure = Outcome::Usage(name->base + " is " + KindOf(name->count) + " (" +
                                 std::to_string(name->count) + " values): give an index, as " + name->base +
                                 "[3]=V, " + name->base + ":3=V or with the suffix A.." + last + " for 0.." +
                                 std::to_string(std::min<ULONG>(name->count, 26) - 1));
        return std::nullopt;
    }
    failure = Outcome::Usage("the driver reads no setting named " + text);
    return std::nullopt;
}

}  // namespace kvcap
