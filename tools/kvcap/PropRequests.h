// Property requests as kvcap sends them: the started device's filters through the client calls,
// one request with its reply, the minimum value size an item asks for, and items by number or name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

// One filter of the device, opened through its interface path.
struct PropFilter {
    ULONG index = 0;
    std::string path;
    kv::ks::client::KsHandle handle = kv::ks::client::kInvalidKsHandle;
    std::optional<GUID> set;  // the custom property set it carries (either identifier), if any
};

// Opens every filter of the hosted devices (one per factory, in factory order) and closes them.
class PropFilters {
  public:
    PropFilters();
    ~PropFilters();
    PropFilters(const PropFilters&) = delete;
    PropFilters& operator=(const PropFilters&) = delete;

    std::vector<PropFilter>& All() { return m_filters; }
    // Filter `index`, or without one the first that carries the custom set; null with `failure`.
    PropFilter* Pick(std::optional<ULONG> index, Outcome& failure);

  private:
    std::vector<PropFilter> m_filters;
};

struct PropReply {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG returned = 0;
    std::vector<std::uint8_t> bytes;  // the reply: `returned` bytes, at most the buffer's length
};

// One request: `value` is copied into a buffer of `length` bytes (zeros after it).
PropReply SendProperty(kv::ks::client::KsHandle handle, const GUID& set, ULONG id, ULONG flags, ULONG length,
                       const std::vector<std::uint8_t>& value = {});

// What basic support says of an item: NOT_FOUND when the filter does not carry it.
struct ItemShape {
    NTSTATUS status = STATUS_NOT_FOUND;
    ULONG access = 0;   // KSPROPERTY_TYPE_GET / _SET bits
    ULONG minimum = 0;  // the value size the item asks for (0: any)
};
// Asks basic support, then the minimum through a request without a value buffer in a direction
// the item serves; the host refuses that before the handler unless the item takes any length.
ItemShape ProbeItem(kv::ks::client::KsHandle handle, const GUID& set, ULONG id);

// An item by number (decimal or 0x hex) or by name, with or without the KSPROPERTY_CUSTOM_SET_
// prefix.
std::optional<ULONG> ParseItem(const std::string& text);
// "NAME" of an item, or "" for an identifier without one.
std::string ItemName(ULONG id);
// Every identifier of the set's name table, ascending, each once.
std::vector<ULONG> KnownItems();

// "get", "set" or both joined with ",".
std::string AccessText(ULONG access);
// Bytes as one hex string without separators.
std::string HexString(const std::vector<std::uint8_t>& bytes);
// Hex digits with optional spaces, commas or a 0x prefix per byte into bytes; nothing when odd or
// not hex.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text);

}  // namespace kvcap
