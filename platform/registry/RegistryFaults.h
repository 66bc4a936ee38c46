// Fault injection for tests of the value store and of its callers. Every fault stays in force
// until cleared, except the one-shot file faults, which hit the next file access only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/NtStatus.h"

namespace kv::registry::faults {

// Every IoOpenDeviceRegistryKey fails with `status` (STATUS_SUCCESS lifts the fault).
void FailOpens(NTSTATUS status);
// Every ZwQueryValueKey of the value `name` (any case, any key) fails with `status`.
void FailQueries(std::u16string_view name, NTSTATUS status);
// Every ZwSetValueKey fails with `status` and changes nothing (STATUS_SUCCESS lifts the fault).
void FailSets(NTSTATUS status);
// Every read of an existing store file fails as an unreadable file does (I/O error).
void FailFileReads();
// The next flush runs out of space halfway through its temporary file; the store file keeps its
// old content and the store stays unsaved.
void FailNextFileWrite();
// The next flush stops as a process that dies there would: its temporary file fully written but
// never renamed over the store file.
void CrashNextFlushBeforeRename();
// Lifts every fault.
void ClearAll();

// Store files written completely (renamed into place) since the process started.
std::uint64_t CompletedFileWrites();

}  // namespace kv::registry::faults
