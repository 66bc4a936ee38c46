// Device-context values that threads share without a lock: the published signal status, the audio
// start state and the split-mode counters, the power reference the supervision thread polls, and
// the settings it reads while property handlers may change them. Each is one 32-bit value read or
// written whole; going through these makes every such access one indivisible load or store.
#pragma once

#include <atomic>

template <typename T>
T LoadShared(const T& field) {
    // atomic_ref needs a mutable object; the load does not write it.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void StoreShared(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
