// Planes for the vector primitives: rows 32-byte aligned, steps a multiple of 32.
#include <cstdint>
#include <cstring>

#include "driver/processing/MediaPrimitives.h"
#include "platform/kernel/Pool.h"

namespace {

constexpr ULONG kPlaneTag = MakePoolTag("Wdm ");
// The block's own address sits in the 8 bytes before the plane; 32 more cover the alignment.
constexpr SIZE_T kPlaneOverhead = 40;
constexpr std::uintptr_t kPlaneAlignment = 32;

}  // namespace

UCHAR* AllocPlane(LONG width, LONG height, LONG* step) {
    if (step == nullptr) {
        return nullptr;
    }
    *step = 0;
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const LONGLONG rounded = (static_cast<LONGLONG>(width) + 31) & ~LONGLONG{31};
    if (rounded > 0x7FFFFFFF) {
        return nullptr;
    }
    const SIZE_T bytes = static_cast<SIZE_T>(rounded) * static_cast<SIZE_T>(height) + kPlaneOverhead;
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPlaneTag));
    if (block == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + 8 + kPlaneAlignment - 1) & ~(kPlaneAlignment - 1);
    UCHAR* plane = block + (aligned - start);
    std::memcpy(plane - 8, &block, sizeof block);
    *step = static_cast<LONG>(rounded);
    return plane;
}

void FreePlane(void* plane) {
    if (plane == nullptr) {
        return;
    }
    void* block = nullptr;
    std::memcpy(&block, static_cast<UCHAR*>(plane) - 8, sizeof block);
    ExFreePoolWithTag(block, kPlaneTag);
}
