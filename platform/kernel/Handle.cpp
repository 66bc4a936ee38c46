#include "platform/kernel/Handle.h"

#include <mutex>
#include <unordered_set>

namespace {

struct LiveHandles {
    std::mutex lock;
    std::unordered_set<const kv::HandleObject*> objects;
};

LiveHandles& Live() {
    static LiveHandles live;
    return live;
}

}  // namespace

namespace kv {

HandleObject::HandleObject() {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    live.objects.insert(this);
}

HandleObject::~HandleObject() {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    live.objects.erase(this);
}

HandleObject* HandleObject::FromHandle(HANDLE handle) {
    auto& live = Live();
    std::lock_guard lock(live.lock);
    auto* object = static_cast<HandleObject*>(handle);
    return live.objects.count(object) != 0 ? object : nullptr;
}

}  // namespace kv

NTSTATUS ZwClose(HANDLE handle) {
    kv::HandleObject* object = kv::HandleObject::FromHandle(handle);
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    return object->Close();
}
