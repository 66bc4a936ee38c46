/*
 * Builds tagged pool on aligned_alloc, with a 32-byte header in front of each block holding a
 * magic word, the tag and the requested size. Allocation can be made to fail by two countdowns,
 * one per thread and one shared. A successful allocation adds blocks and bytes under its tag in a
 * shared map. Freeing checks the header, subtracts the same amounts and marks the header dead.
 * Outstanding, OutstandingBlocks and ReportLeaks read that map.
 */
#include "platform/kernel/Pool.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/DbgPrint.h"

namespace {

// Each block carries a header in front so that a free with the wrong tag or a double free is
// caught, and so that per-tag bytes can be accounted without a lookup table.
struct alignas(32) BlockHeader {
    ULONG magic;
    ULONG tag;
    // The size as requested, not rounded, so the per-tag byte totals match what callers asked for.
    SIZE_T bytes;
};
constexpr ULONG kLiveMagic = 0x4B564C42;  // "BLVK"
constexpr ULONG kDeadMagic = 0x4B564442;

struct Accounting {
    std::mutex lock;
    std::map<ULONG, kv::pool::TagUsage> usage;
    // Zero means no injected failure; otherwise the allocation that brings the count to zero
    // fails.
    SIZE_T failCountdown = 0;
};

thread_local SIZE_T t_failCountdown = 0;

Accounting& State() {
    static Accounting state;
    return state;
}

// Non-paged pool is resident: a freed block's memory is kept for the next allocation instead of
// being unmapped, so that a buffer allocated per frame does not fault in every page afresh.
const bool g_residentPool = [] {
    // Blocks up to 64 MiB come from the heap rather than their own mapping, and free memory at the
    // top of the heap is returned only once it exceeds 256 MiB.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag) {
    auto& state = State();
    // The thread's countdown is checked first and returns early when it fires, so that call leaves
    // the shared countdown alone. With n = 3, the third allocation fails and the count then stays
    // at zero.
    if (t_failCountdown != 0 && --t_failCountdown == 0) {
        return nullptr;
    }
    {
        std::lock_guard lock(state.lock);
        if (state.failCountdown != 0 && --state.failCountdown == 0) {
            return nullptr;
        }
    }
    // Sizes above 2^40 are refused before the rounding below, which would wrap for sizes near
    // SIZE_MAX.
    if (bytes > (SIZE_T{1} << 40)) {
        return nullptr;
    }
    // The payload is rounded up to a multiple of 32 so the total is a multiple of the alignment
    // passed in; 100 bytes become 32 + 128 = 160.
    void* raw = std::aligned_alloc(alignof(BlockHeader), sizeof(BlockHeader) + ((bytes + 31) & ~SIZE_T{31}));
    if (raw == nullptr) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->magic = kLiveMagic;
    header->tag = tag;
    header->bytes = bytes;
    {
        std::lock_guard lock(state.lock);
        auto& usage = state.usage[tag];
        usage.tag = tag;
        usage.blocks += 1;
        usage.bytes += bytes;
    }
    // The caller gets the address just past the 32-byte header, which keeps the 32-byte alignment.
    return header + 1;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    if (block == nullptr) {
        return;
    }
    auto* header = static_cast<BlockHeader*>(block) - 1;
    // A second free of the same block finds kDeadMagic here, provided the memory has not been
    // handed out again.
    if (header->magic != kLiveMagic) {
        DbgPrint("POOL: free of a block that is not live (%p)\n", block);
        std::abort();
    }
    // Tag 0 skips the check; ExFreePool passes 0.
    if (tag != 0 && header->tag != tag) {
        DbgPrint("POOL: block %p freed with tag %s, allocated with %s\n", block,
                 kv::pool::TagName(tag).c_str(), kv::pool::TagName(header->tag).c_str());
        std::abort();
    }
    {
        auto& state = State();
        std::lock_guard lock(state.lock);
        // The header's tag is debited, not the argument, so a free with tag 0 still reduces the
        // right entry.
        auto& usage = state.usage[header->tag];
        usage.blocks -= 1;
        usage.bytes -= header->bytes;
    }
    header->magic = kDeadMagic;
    std::free(header);
}

void ExFreePool(PVOID block) {
    ExFreePoolWithTag(block, 0);
}

namespace kv::pool {

std::vector<TagUsage> Outstanding() {
    auto& state = State();
    std::lock_guard lock(state.lock);
    std::vector<TagUsage> result;
    for (const auto& [tag, usage] : state.usage) {
        // Tags whose blocks have all been freed stay in the map with zero counts and are skipped
        // here.
        if (usage.blocks != 0) {
            result.push_back(usage);
        }
    }
    return result;
}

SIZE_T OutstandingBlocks() {
    SIZE_T total = 0;
    for (const auto& usage : Outstanding()) {
        total += usage.blocks;
    }
    return total;
}

SIZE_T OutstandingBlocks(ULONG tag) {
    auto& state = State();
    std::lock_guard lock(state.lock);
    auto it = state.usage.find(tag);
    return it == state.usage.end() ? 0 : it->second.blocks;
}

std::string TagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        // Bytes are read low first, the order MakePoolTag packs them, and any byte outside
        // printable ASCII shows as '?'.
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

SIZE_T ReportLeaks(const char* who) {
    SIZE_T leaked = 0;
    for (const auto& usage : Outstanding()) {
        DbgPrint("%s: pool tag '%s' still holds %zu block(s), %zu byte(s)\n", who, TagName(usage.tag).c_str(),
                 usage.blocks, usage.bytes);
        leaked += usage.blocks;
    }
    return leaked;
}

void FailNthAllocation(SIZE_T n) {
    auto& state = State();
    std::lock_guard lock(state.lock);
    state.failCountdown = n;
}

void FailNthAllocationOnThisThread(SIZE_T n) {
    t_failCountdown = n;
}

}  // namespace kv::pool
