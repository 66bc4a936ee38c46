/*
 * Keeps one process-wide table from handle keys to live HandleObjects, guarded by a single mutex.
 * The constructor registers the object under the next key and makes its handle that key times
 * four, and the destructor removes the entry. FromHandle only looks an object up, while
 * TakeForClose removes the entry under the same lock. ZwClose therefore reaches Close only for the
 * caller that removed the entry, and a repeated close gets STATUS_INVALID_HANDLE.
 */
#include "platform/kernel/Handle.h"

#include <mutex>
#include <unordered_map>

namespace {

struct LiveHandles {
    std::mutex lock;
    std::unordered_map<ULONG_PTR, kv::HandleObject*> objects;
    // Keys only grow, so no key is handed out twice; key 1 gives handle 4, key 2 gives handle 8.
    ULONG_PTR next = 1;
};

LiveHandles& Live() {
    static LiveHandles live;
    return live;
}

// Handle values are multiples of 4 as on the platform, starting at 4.
ULONG_PTR KeyOf(HANDLE handle) {
    // Drops the two low bits: handle 12 gives key 3.
    return reinterpret_cast<ULONG_PTR>(handle) >> 2;
}

}  // namespace

namespace kv {

HandleObject::HandleObject() {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    const ULONG_PTR key = live.next++;
    live.objects.emplace(key, this);
    m_handle = reinterpret_cast<HANDLE>(key << 2);
}

HandleObject::~HandleObject() {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    // Erasing a key that TakeForClose has already removed does nothing.
    live.objects.erase(KeyOf(m_handle));
}

HandleObject* HandleObject::FromHandle(HANDLE handle) {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    auto found = live.objects.find(KeyOf(handle));
    return found == live.objects.end() ? nullptr : found->second;
}

HandleObject* HandleObject::TakeForClose(HANDLE handle) {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    auto found = live.objects.find(KeyOf(handle));
    if (found == live.objects.end()) {
        return nullptr;
    }
    HandleObject* object = found->second;
    live.objects.erase(found);
    return object;
}

}  // namespace kv

NTSTATUS ZwClose(HANDLE handle) {
    kv::HandleObject* object = kv::HandleObject::TakeForClose(handle);
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    return object->Close();
}
