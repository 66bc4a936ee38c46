/*
 * Keeps the IRQL in a thread-local byte that starts at PASSIVE_LEVEL on every thread. Raising
 * below or lowering above the current level aborts at once. AssertCanWait reports a violation and
 * counts it, and in the default Abort mode it also aborts.
 */
#include "platform/kernel/Irql.h"

#include <atomic>
#include <cstdlib>

#include "platform/kernel/DbgPrint.h"

namespace {

thread_local KIRQL t_irql = PASSIVE_LEVEL;
std::atomic<kv::irql::ViolationMode> g_mode{kv::irql::ViolationMode::Abort};
// Counts violations from all threads, in both modes.
std::atomic<unsigned> g_violations{0};

}  // namespace

KIRQL KeGetCurrentIrql() {
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (oldIrql != nullptr) {
        *oldIrql = t_irql;
    }
    if (newIrql < t_irql) {
        DbgPrint("IRQL: raise to %u below the current level %u\n", newIrql, t_irql);
        std::abort();
    }
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql) {
        DbgPrint("IRQL: lower to %u above the current level %u\n", newIrql, t_irql);
        std::abort();
    }
    t_irql = newIrql;
}

namespace kv::irql {

void AssertCanWait(const char* service, bool zeroTimeout) {
    const KIRQL level = t_irql;
    // At APC_LEVEL any wait passes, at DISPATCH_LEVEL only a zero-timeout wait passes, and at
    // level 3 none does.
    if (level <= APC_LEVEL || (zeroTimeout && level <= DISPATCH_LEVEL)) {
        return;
    }
    DbgPrint("IRQL_NOT_LESS_OR_EQUAL: %s called at IRQL %u\n", service, level);
    g_violations.fetch_add(1);
    if (g_mode.load() == ViolationMode::Abort) {
        std::abort();
    }
}

void SetViolationMode(ViolationMode mode) {
    g_mode.store(mode);
}
unsigned ViolationCount() {
    return g_violations.load();
}

}  // namespace kv::irql
