// The client's handle table: which host object a handle names, and the lock that keeps a handle's
// object alive while a call uses it (internal to the client layer).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/ks/KsFilter.h"
#include "platform/ks/client/KsClient.h"

namespace kv::ks::client::detail {

struct HandleEntry {
    KSFILTER* filter = nullptr;  // the filter, also for a pin handle
    KSPIN* pin = nullptr;        // null for a filter handle
    KsHandle parent = kInvalidKsHandle;
    ACCESS_MASK access = 0;
    // Calls hold it shared; closing holds it exclusively, so a close waits for the calls in flight
    // and a call after the close sees `closed`.
    std::shared_mutex use;
    bool closed = false;
};

class HandleTable {
  public:
    KsHandle Insert(std::shared_ptr<HandleEntry> entry);
    std::shared_ptr<HandleEntry> Find(KsHandle handle);
    // Withdraws the handle: exactly one caller gets the entry.
    std::shared_ptr<HandleEntry> Take(KsHandle handle);
    // Withdraws every pin handle opened on the filter handle `parent`.
    std::vector<std::shared_ptr<HandleEntry>> TakeChildren(KsHandle parent);

  private:
    std::mutex m_lock;
    KsHandle m_next = 1;
    std::map<KsHandle, std::shared_ptr<HandleEntry>> m_entries;
};

HandleTable& Handles();

// A call's hold on a handle: null when the handle is unknown or closed.
class HandleUse {
  public:
    explicit HandleUse(KsHandle handle);
    explicit operator bool() const { return m_entry != nullptr; }
    HandleEntry* operator->() const { return m_entry.get(); }
    HandleEntry& operator*() const { return *m_entry; }

  private:
    std::shared_ptr<HandleEntry> m_held;
    std::shared_lock<std::shared_mutex> m_lock;
    std::shared_ptr<HandleEntry> m_entry;
};

}  // namespace kv::ks::client::detail
