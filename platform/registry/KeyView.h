// One key of a device store as this process sees it: the values its file held when last read,
// with this process's writes on top; the writes the file does not hold yet; and what the callers
// of this process last learned of each value.
//
// The last is what keeps a save pass from undoing another writer's change. The driver loads every
// value at its start and writes every one back at each save; a value some other process changed
// in between must survive that save. So a write of what the caller last read (or wrote) is no
// change, and a write over a value the caller read as absent only creates it: if the file has it
// by the time of the save, the file's value stays. A write of a value the caller never read
// replaces the file's (the last writer wins).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/NtTypes.h"
#include "platform/registry/ValueTable.h"

namespace kv::registry {

class KeyView {
  public:
    // The value as the caller will now believe it; false if absent.
    bool Read(std::u16string_view name, StoredValue& value);
    // A caller's write; `sequence` orders it among the store's writes. False when it changes
    // nothing (see above).
    bool Write(std::u16string_view name, ULONG type, std::span<const UCHAR> data, std::uint64_t sequence);

    // The file's values as read at the load, before any write.
    void Load(ValueTable values);
    // Puts the writes up to `sequence` onto the values the file holds now.
    void ApplyPending(ValueTable& file, std::uint64_t sequence) const;
    // After `file` (with those writes applied) was saved: it becomes the view, with the writes made
    // after `sequence` on top, and the saved writes are done.
    void Saved(ValueTable file, std::uint64_t sequence);

    const ValueTable& Values() const { return m_values; }

  private:
    struct PendingWrite {
        StoredValue value;
        bool createOnly = false;
        std::uint64_t sequence = 0;
    };

    ValueTable m_values;
    std::vector<PendingWrite> m_pending;                                    // in the order of first writes
    std::unordered_map<std::u16string, std::size_t> m_pendingByName;        // folded name
    std::unordered_map<std::u16string, std::optional<StoredValue>> m_seen;  // folded name
};

}  // namespace kv::registry
