/*
 * Keeps a key's values in a vector in the order they were first written. A map from the
 * case-folded name to the vector position makes lookups ignore case, while the stored order and
 * the original spelling stay fixed.
 */
#include "platform/registry/ValueTable.h"

#include <algorithm>

#include "platform/registry/ValueName.h"

namespace kv::registry {

const StoredValue* ValueTable::Find(std::u16string_view name) const {
    const auto found = m_positionByFoldedName.find(FoldCase(name));
    return found == m_positionByFoldedName.end() ? nullptr : &m_values[found->second];
}

bool ValueTable::Set(std::u16string_view name, ULONG type, std::span<const UCHAR> data) {
    // try_emplace stores the next free position only when the folded name is new; for a name
    // already present the map is left untouched.
    auto [position, added] = m_positionByFoldedName.try_emplace(FoldCase(name), m_values.size());
    if (added) {
        m_values.push_back(StoredValue{std::u16string(name), type, {data.begin(), data.end()}});
        return true;
    }
    StoredValue& value = m_values[position->second];
    if (value.type == type && std::ranges::equal(value.data, data)) {
        return false;
    }
    value.type = type;
    value.data.assign(data.begin(), data.end());
    return true;
}

}  // namespace kv::registry
