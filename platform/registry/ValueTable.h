// The values of one key: looked up without regard to case, kept in the order they were first
// written so that the file reads the same from one save to the next.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/NtTypes.h"

namespace kv::registry {

struct StoredValue {
    std::u16string name;  // as first written
    ULONG type = 0;
    std::vector<UCHAR> data;
};

class ValueTable {
  public:
    const StoredValue* Find(std::u16string_view name) const;
    // Adds the value or replaces its type and data (its name keeps the case it was first written
    // in). Returns whether anything changed.
    bool Set(std::u16string_view name, ULONG type, std::span<const UCHAR> data);
    const std::vector<StoredValue>& Values() const { return m_values; }
    bool Empty() const { return m_values.empty(); }

  private:
    std::vector<StoredValue> m_values;
    std::unordered_map<std::u16string, std::size_t> m_positionByFoldedName;
};

}  // namespace kv::registry
