// Pool allocation with tags and per-tag accounting. Every block is counted under its tag so that
// the driver's unload can report what a part forgot to free.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/NtTypes.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

namespace kv::pool {

struct TagUsage {
    ULONG tag = 0;
    SIZE_T blocks = 0;
    SIZE_T bytes = 0;
};

// Blocks and bytes still held, per tag.
std::vector<TagUsage> Outstanding();
SIZE_T OutstandingBlocks();
SIZE_T OutstandingBlocks(ULONG tag);
// A readable tag ("Wdm ") for reports.
std::string TagName(ULONG tag);
// Reports every still-held tag to the debug sink; returns the number of leaked blocks.
SIZE_T ReportLeaks(const char* who);
// Tests: make the Nth allocation from now fail (0 turns injection off).
void FailNthAllocation(SIZE_T n);
// Tests: the same, counting only the calling thread's allocations, so that a device's own
// threads (register polls, transfers) neither take the failure nor shift the count.
void FailNthAllocationOnThisThread(SIZE_T n);

}  // namespace kv::pool
