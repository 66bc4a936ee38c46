/*
 * Sends custom-set property requests through the client calls an application makes, and supplies
 * kvcap's prop commands with what surrounds them. PropFilters opens each distinct filter interface
 * when constructed, finds which of the two custom set identifiers it answers, and closes the
 * handles when destroyed; Pick then chooses one of them. SendProperty is the single path every
 * request takes, and ProbeItem builds on it to learn an item's access and minimum length. The
 * remaining helpers map items to and from the name table and turn bytes to and from hex text.
 */
#include "tools/kvcap/PropRequests.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "include/kv3817/CustomPropertyNames.h"
#include "tools/kvcap/CommandText.h"

namespace kvcap {

namespace client = kv::ks::client;

// Interfaces are keyed by device instance and reference string, so a filter exposed under several
// paths is taken once. A filter that fails to open is still kept, with an invalid handle, so the
// indices that --filter and the reports use stay in order and Pick can name it.
PropFilters::PropFilters() {
    std::vector<std::string> seen;
    for (const client::FilterInterface& found : client::EnumerateFilters()) {
        const std::string key = found.DeviceInstance + "|" + found.Reference;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        PropFilter filter;
        filter.index = static_cast<ULONG>(m_filters.size());
        filter.path = found.Path;
        if (NT_SUCCESS(client::OpenFilter(found.Path, &filter.handle))) {
            // Each identifier is tried with a SETSUPPORT request on item 0; the first that
            // succeeds is kept, so the alternate is tried only when the primary is refused.
            for (const GUID& set : {CUSTOM_PROPSETID, CUSTOM_PROPSETID_ALTERNATE}) {
                if (!filter.set &&
                    NT_SUCCESS(SendProperty(filter.handle, set, 0, KSPROPERTY_TYPE_SETSUPPORT, 0).status)) {
                    filter.set = set;
                }
            }
        }
        m_filters.push_back(std::move(filter));
    }
}

PropFilters::~PropFilters() {
    for (const PropFilter& filter : m_filters) {
        if (filter.handle != client::kInvalidKsHandle) {
            client::CloseHandle(filter.handle);
        }
    }
}

// An explicit index must exist, be open and carry the set, and each case has its own failure; e.g.
// --filter 3 on two filters reports "0 to 1". Without an index, the first filter carrying the set
// wins, and a filter that failed to open never has a set.
PropFilter* PropFilters::Pick(std::optional<ULONG> index, Outcome& failure) {
    if (index) {
        if (*index >= m_filters.size()) {
            failure = Outcome::Usage("--filter " + std::to_string(*index) + ": the device has " +
                                     std::to_string(m_filters.size()) + " filters (0 to " +
                                     std::to_string(m_filters.empty() ? 0 : m_filters.size() - 1) + ")");
            return nullptr;
        }
        PropFilter& filter = m_filters[*index];
        if (filter.handle == client::kInvalidKsHandle) {
            failure = Outcome::Failed(STATUS_UNSUCCESSFUL,
                                      "filter " + std::to_string(*index) + " could not be opened");
            return nullptr;
        }
        if (!filter.set) {
            failure =
                Outcome::NotSupported("filter " + std::to_string(*index) + " carries no custom property set");
            return nullptr;
        }
        return &filter;
    }
    for (PropFilter& filter : m_filters) {
        if (filter.set) {
            return &filter;
        }
    }
    failure = Outcome::NotSupported("no filter of the device carries the custom property set");
    return nullptr;
}

// `value` is cut to `length` and the rest of the buffer stays zero. On failure, `bytes` stays
// empty while status and returned are kept, which is how a short buffer reports the length it
// needs. On success, bytes is cut to min(returned, length); e.g. length 4 with returned 8 keeps 4
// bytes.
PropReply SendProperty(client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG length,
                       const std::vector<std::uint8_t>& value) {
    const KSPROPERTY property{set, id, flags};
    std::vector<std::uint8_t> buffer(length);
    if (!value.empty() && length != 0) {
        std::memcpy(buffer.data(), value.data(), std::min<std::size_t>(value.size(), length));
    }
    PropReply reply;
    reply.status = client::KsSynchronousDeviceControl(handle, IOCTL_KS_PROPERTY, &property, sizeof(property),
                                                      buffer.data(), length, &reply.returned);
    if (NT_SUCCESS(reply.status)) {
        buffer.resize(std::min<ULONG>(reply.returned, length));
        reply.bytes = std::move(buffer);
    }
    return reply;
}

ItemShape ProbeItem(client::KsHandle handle, const GUID& set, ULONG id) {
    ItemShape shape;
    // A four-byte buffer takes only the access flags, the first ULONG of the basic-support answer.
    const PropReply support = SendProperty(handle, set, id, KSPROPERTY_TYPE_BASICSUPPORT, sizeof(ULONG));
    shape.status = support.status;
    if (!NT_SUCCESS(support.status) || support.bytes.size() < sizeof(ULONG)) {
        return shape;
    }
    std::memcpy(&shape.access, support.bytes.data(), sizeof(shape.access));
    // A get has no lasting effect; a set-only item is asked with a set, which an item with a
    // minimum refuses before its handler.
    const ULONG direction =
        (shape.access & KSPROPERTY_TYPE_GET) != 0 ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
    // An item that answers basic support but serves neither direction has nothing to probe, so its
    // minimum stays 0.
    if ((shape.access & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) == 0) {
        return shape;
    }
    const PropReply probe = SendProperty(handle, set, id, direction, 0);
    // Only a BUFFER_TOO_SMALL refusal gives a minimum; success or any other status leaves 0, which
    // reads as any length.
    if (probe.status == STATUS_BUFFER_TOO_SMALL) {
        shape.minimum = probe.returned;
    }
    return shape;
}

// A leading digit means a number, bounded to 32 bits. Anything else is uppercased before the name
// lookup, so "gain" and "GAIN" resolve alike.
std::optional<ULONG> ParseItem(const std::string& text) {
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        const auto number = ParseNumber(text, 0xFFFFFFFFul);
        return number ? std::optional<ULONG>(static_cast<ULONG>(*number)) : std::nullopt;
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto id = CustomPropertyId(upper);
    return id ? std::optional<ULONG>(*id) : std::nullopt;
}

std::string ItemName(ULONG id) {
    return std::string(CustomPropertyName(id));
}

// Sorting and dropping repeats lists an identifier that appears in more than one table entry once.
std::vector<ULONG> KnownItems() {
    std::vector<ULONG> ids;
    for (const CUSTOM_PROPERTY_NAME& entry : CUSTOM_PROPERTY_NAMES) {
        ids.push_back(entry.Id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::string AccessText(ULONG access) {
    std::string text;
    if ((access & KSPROPERTY_TYPE_GET) != 0) {
        text = "get";
    }
    if ((access & KSPROPERTY_TYPE_SET) != 0) {
        text += text.empty() ? "set" : ",set";
    }
    return text;
}

// Uppercase, two digits per byte, e.g. {0x0A, 0xFF} gives "0AFF".
std::string HexString(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// Separators and every "0x" are skipped and the remaining digits are paired regardless of
// grouping, so "0x01, 0x02" and "01 02" both give {1, 2}. An odd count such as "123", an empty
// result or a non-hex character gives nothing.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':') {
            continue;
        }
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits.push_back(c);
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace kvcap
