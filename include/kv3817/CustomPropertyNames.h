// The item names of the custom property set for tools: identifier <-> NAME (the constant's name
// without the KSPROPERTY_CUSTOM_SET_ prefix).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "CustomPropertySet.h"

struct CUSTOM_PROPERTY_NAME {
    std::uint32_t Id;
    std::string_view Name;
};

inline constexpr std::array<CUSTOM_PROPERTY_NAME, CUSTOM_PROPERTY_COUNT> CUSTOM_PROPERTY_NAMES = {{
#define KV_CUSTOM_PROPERTY(id, name) {id, #name},
#include "CustomPropertyList.inc"
#undef KV_CUSTOM_PROPERTY
}};

inline constexpr std::string_view CUSTOM_PROPERTY_PREFIX = "KSPROPERTY_CUSTOM_SET_";

// The NAME of an item, or an empty view for an identifier the set does not have.
constexpr std::string_view CustomPropertyName(std::uint32_t id) {
    for (const CUSTOM_PROPERTY_NAME& entry : CUSTOM_PROPERTY_NAMES) {
        if (entry.Id == id) {
            return entry.Name;
        }
    }
    return {};
}

// The identifier of a NAME, with or without the KSPROPERTY_CUSTOM_SET_ prefix (exact case).
constexpr std::optional<std::uint32_t> CustomPropertyId(std::string_view name) {
    if (name.starts_with(CUSTOM_PROPERTY_PREFIX)) {
        name.remove_prefix(CUSTOM_PROPERTY_PREFIX.size());
    }
    for (const CUSTOM_PROPERTY_NAME& entry : CUSTOM_PROPERTY_NAMES) {
        if (entry.Name == name) {
            return entry.Id;
        }
    }
    return std::nullopt;
}
