/*
 * Keeps one process-wide record of injected faults. The test-facing Fail*, CrashNext* and ClearAll
 * calls set it, and the store reads it back through OpenFault, QueryFault, SetFault, FileReadFault
 * and TakeFlushFault. One mutex guards every field except the completed-write counter, which is
 * atomic so that counting and reading it need no lock. Query faults are keyed by the case-folded
 * value name, so each lookup folds the queried name the same way.
 */
#include "platform/registry/RegistryFaults.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/registry/FaultPoints.h"
#include "platform/registry/ValueName.h"

namespace kv::registry::faults {

namespace {

struct Faults {
    std::mutex lock;
    NTSTATUS open = STATUS_SUCCESS;
    NTSTATUS set = STATUS_SUCCESS;
    // Keys come from FoldCase, so a fault set for "Foo" also hits a query of "FOO".
    std::map<std::u16string, NTSTATUS> queries;  // by folded name
    bool fileRead = false;
    FlushFault flush = FlushFault::None;
    // ClearAll leaves this untouched, so it counts from process start rather than from the last
    // clear.
    std::atomic<std::uint64_t> completedWrites{0};
};

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds it.
Faults& State() {
    static Faults faults;
    return faults;
}

}  // namespace

void FailOpens(NTSTATUS status) {
    std::lock_guard lock(State().lock);
    State().open = status;
}

void FailQueries(std::u16string_view name, NTSTATUS status) {
    std::lock_guard lock(State().lock);
    State().queries[FoldCase(name)] = status;
}

void FailSets(NTSTATUS status) {
    std::lock_guard lock(State().lock);
    State().set = status;
}

void FailFileReads() {
    std::lock_guard lock(State().lock);
    State().fileRead = true;
}

void FailNextFileWrite() {
    std::lock_guard lock(State().lock);
    State().flush = FlushFault::WriteFails;
}

void CrashNextFlushBeforeRename() {
    std::lock_guard lock(State().lock);
    State().flush = FlushFault::CrashBeforeRename;
}

void ClearAll() {
    std::lock_guard lock(State().lock);
    State().open = STATUS_SUCCESS;
    State().set = STATUS_SUCCESS;
    State().queries.clear();
    State().fileRead = false;
    State().flush = FlushFault::None;
}

std::uint64_t CompletedFileWrites() {
    return State().completedWrites.load();
}

NTSTATUS OpenFault() {
    std::lock_guard lock(State().lock);
    return State().open;
}

NTSTATUS QueryFault(std::u16string_view name) {
    std::lock_guard lock(State().lock);
    // Skips the case fold entirely while no query fault is set.
    if (State().queries.empty()) {
        return STATUS_SUCCESS;
    }
    const auto found = State().queries.find(FoldCase(name));
    return found == State().queries.end() ? STATUS_SUCCESS : found->second;
}

NTSTATUS SetFault() {
    std::lock_guard lock(State().lock);
    return State().set;
}

bool FileReadFault() {
    std::lock_guard lock(State().lock);
    return State().fileRead;
}

// Reading and resetting happen under one lock, so two flushes racing here cannot both take the
// same one-shot fault.
FlushFault TakeFlushFault() {
    std::lock_guard lock(State().lock);
    return std::exchange(State().flush, FlushFault::None);
}

void CountCompletedFileWrite() {
    State().completedWrites.fetch_add(1);
}

}  // namespace kv::registry::faults
