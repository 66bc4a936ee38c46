#include "platform/registry/KeyView.h"

#include <algorithm>
#include <utility>

#include "platform/registry/ValueName.h"

namespace kv::registry {

namespace {

// Far more names than a driver reads.
constexpr std::size_t kMaxSeenNames = std::size_t{1} << 16;

bool SameContent(const StoredValue& value, ULONG type, std::span<const UCHAR> data) {
    return value.type == type && std::ranges::equal(value.data, data);
}

}  // namespace

bool KeyView::Read(std::u16string_view name, StoredValue& value) {
    const StoredValue* found = m_values.Find(name);
    std::u16string folded = FoldCase(name);
    if (found == nullptr) {
        // Absent reads of names nobody writes must not grow the table without end; past the bound
        // a later write of such a name counts as a plain set.
        if (m_seen.size() < kMaxSeenNames || m_seen.contains(folded)) {
            m_seen[std::move(folded)].reset();
        }
        return false;
    }
    m_seen[std::move(folded)] = *found;
    value = *found;
    return true;
}

bool KeyView::Write(std::u16string_view name, ULONG type, std::span<const UCHAR> data,
                    std::uint64_t sequence) {
    std::u16string folded = FoldCase(name);
    const auto seen = m_seen.find(folded);
    const bool knowsValue = seen != m_seen.end() && seen->second.has_value();
    if (knowsValue && SameContent(*seen->second, type, data)) {
        return false;  // the caller writes back what it read: nothing of its own to save
    }
    const StoredValue* current = m_values.Find(name);
    if (current != nullptr && SameContent(*current, type, data)) {
        m_seen[folded] = *current;
        return false;
    }
    const bool createOnly = seen != m_seen.end() && !seen->second.has_value();
    m_values.Set(name, type, data);
    StoredValue written{m_values.Find(name)->name, type, {data.begin(), data.end()}};
    const auto [position, added] = m_pendingByName.try_emplace(folded, m_pending.size());
    if (added) {
        m_pending.push_back(PendingWrite{written, createOnly, sequence});
    } else {
        PendingWrite& pending = m_pending[position->second];
        pending.value = written;
        // A creation followed by a real change is a real change.
        pending.createOnly = pending.createOnly && createOnly;
        pending.sequence = sequence;
    }
    m_seen[std::move(folded)] = std::move(written);
    return true;
}

void KeyView::Load(ValueTable values) {
    m_values = std::move(values);
}

void KeyView::ApplyPending(ValueTable& file, std::uint64_t sequence) const {
    for (const PendingWrite& pending : m_pending) {
        if (pending.sequence > sequence) {
            continue;
        }
        if (pending.createOnly && file.Find(pending.value.name) != nullptr) {
            continue;  // created meanwhile by another writer: its value stays
        }
        file.Set(pending.value.name, pending.value.type, pending.value.data);
    }
}

void KeyView::Saved(ValueTable file, std::uint64_t sequence) {
    std::vector<PendingWrite> remaining;
    m_pendingByName.clear();
    for (PendingWrite& pending : m_pending) {
        if (pending.sequence <= sequence) {
            continue;
        }
        file.Set(pending.value.name, pending.value.type, pending.value.data);
        m_pendingByName.emplace(FoldCase(pending.value.name), remaining.size());
        remaining.push_back(std::move(pending));
    }
    m_pending = std::move(remaining);
    m_values = std::move(file);
}

}  // namespace kv::registry
