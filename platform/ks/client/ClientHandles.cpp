/*
 * Keeps a process-wide map from handle numbers to shared entries, and lets a call hold an entry
 * for its duration. Insert hands out numbers from a counter that starts at 1. Take and
 * TakeChildren remove entries under the table mutex, so only one closer gets each entry. HandleUse
 * copies the entry's shared_ptr, then takes its `use` mutex shared, and exposes the entry only
 * when it is not closed.
 */
#include "platform/ks/client/ClientHandles.h"

namespace kv::ks::client::detail {

KsHandle HandleTable::Insert(std::shared_ptr<HandleEntry> entry) {
    std::lock_guard lock(m_lock);
    // Numbers come from a counter, so a closed handle's number is not given out again unless the
    // counter wraps.
    const KsHandle handle = m_next++;
    m_entries.emplace(handle, std::move(entry));
    return handle;
}

std::shared_ptr<HandleEntry> HandleTable::Find(KsHandle handle) {
    std::lock_guard lock(m_lock);
    auto found = m_entries.find(handle);
    return found == m_entries.end() ? nullptr : found->second;
}

std::shared_ptr<HandleEntry> HandleTable::Take(KsHandle handle) {
    std::lock_guard lock(m_lock);
    auto found = m_entries.find(handle);
    if (found == m_entries.end()) {
        return nullptr;
    }
    auto entry = std::move(found->second);
    m_entries.erase(found);
    return entry;
}

std::vector<std::shared_ptr<HandleEntry>> HandleTable::TakeChildren(KsHandle parent) {
    std::lock_guard lock(m_lock);
    std::vector<std::shared_ptr<HandleEntry>> children;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A linear scan over every entry; only entries whose parent equals `parent` are moved out.
        if (it->second->parent == parent) {
            children.push_back(std::move(it->second));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return children;
}

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

HandleUse::HandleUse(KsHandle handle) : m_held(Handles().Find(handle)) {
    if (m_held == nullptr) {
        return;
    }
    // m_held is declared before m_lock, so it is destroyed after the lock and keeps the mutex
    // alive, even for a closed entry.
    m_lock = std::shared_lock(m_held->use);
    if (!m_held->closed) {
        m_entry = m_held;
    }
}

}  // namespace kv::ks::client::detail
