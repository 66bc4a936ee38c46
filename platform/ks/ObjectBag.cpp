/*
 * Keeps pool copies made for a bag's owner, each with its size and tag. Edit reuses an item the
 * bag already holds when that item is large enough; otherwise it allocates a zero-padded copy and
 * swaps it into the caller's pointer. The destructor frees every copy.
 */
#include "platform/ks/ObjectBag.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Pool.h"
#include "platform/ks/KsFilter.h"

namespace kv::ks {

// Each block is freed with the tag it was allocated under.
ObjectBag::~ObjectBag() {
    for (const Item& item : m_items) {
        ExFreePoolWithTag(item.block, item.tag);
    }
}

NTSTATUS ObjectBag::Edit(PVOID* item, ULONG newSize, ULONG oldSize, ULONG tag) {
    if (item == nullptr || newSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lock);
    auto owned =
        std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.block == *item; });
    if (owned != m_items.end() && owned->size >= newSize) {
        return STATUS_SUCCESS;
    }
    void* copy = ExAllocatePoolWithTag(NonPagedPool, newSize, tag);
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // An owned item is grown from what it holds; anything else is copied from the caller's view.
    const ULONG available = owned != m_items.end() ? owned->size : oldSize;
    const ULONG copied = std::min(available, newSize);
    if (*item != nullptr && copied > 0) {
        std::memcpy(copy, *item, copied);
    }
    // Zero-fills past the copied bytes: growing a 16-byte item to 40 bytes zeroes the last 24.
    std::memset(static_cast<unsigned char*>(copy) + copied, 0, newSize - copied);
    if (owned != m_items.end()) {
        ExFreePoolWithTag(owned->block, owned->tag);
        *owned = Item{copy, newSize, tag};
    } else {
        m_items.push_back(Item{copy, newSize, tag});
    }
    *item = copy;
    return STATUS_SUCCESS;
}

}  // namespace kv::ks

NTSTATUS _KsEdit(KSOBJECT_BAG objectBag, PVOID* pointerToPointerToItem, ULONG newSize, ULONG oldSize,
                 ULONG tag) {
    // A null bag is refused here; everything else goes to Edit.
    if (objectBag == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return static_cast<kv::ks::ObjectBag*>(objectBag)->Edit(pointerToPointerToItem, newSize, oldSize, tag);
}
