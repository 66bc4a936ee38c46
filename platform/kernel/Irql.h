// Per-thread interrupt request level, tracked so that a wait or a delay above PASSIVE_LEVEL is
// caught where it happens rather than as a rare deadlock.
#pragma once

#include "platform/kernel/NtTypes.h"

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

namespace kv::irql {

// Called by every blocking service: reports and aborts when the thread runs at DISPATCH_LEVEL or
// above. As on the platform, a holder of a fast mutex (APC_LEVEL) may still wait, and a wait with
// a zero time-out is allowed at DISPATCH_LEVEL.
void AssertCanWait(const char* service, bool zeroTimeout = false);

// What a violation does: abort (default) or, for tests, throw-free counting.
enum class ViolationMode { Abort, Count };
void SetViolationMode(ViolationMode mode);
unsigned ViolationCount();

}  // namespace kv::irql
