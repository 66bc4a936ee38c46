// The items a filter or pin owns besides itself: descriptor copies made by _KsEdit. Each is
// allocated from the pool under the caller's tag and freed with the bag.
#pragma once

#include <mutex>
#include <vector>

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

namespace kv::ks {

class ObjectBag {
  public:
    enum class OwnerKind { Factory, Filter, Pin };

    ObjectBag(OwnerKind kind, void* owner) : m_kind(kind), m_owner(owner) {}
    ~ObjectBag();
    ObjectBag(const ObjectBag&) = delete;
    ObjectBag& operator=(const ObjectBag&) = delete;

    NTSTATUS Edit(PVOID* item, ULONG newSize, ULONG oldSize, ULONG tag);
    OwnerKind Kind() const { return m_kind; }
    void* Owner() const { return m_owner; }

  private:
    struct Item {
        void* block;
        ULONG size;
        ULONG tag;
    };

    std::mutex m_lock;
    std::vector<Item> m_items;
    OwnerKind m_kind;
    void* m_owner;
};

}  // namespace kv::ks
