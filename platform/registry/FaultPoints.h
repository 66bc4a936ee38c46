// Where the store asks whether a fault was injected (see RegistryFaults.h).
#pragma once

#include <string_view>

#include "platform/kernel/NtStatus.h"

namespace kv::registry::faults {

NTSTATUS OpenFault();
NTSTATUS QueryFault(std::u16string_view name);
NTSTATUS SetFault();
// Every read of a store file fails while set.
bool FileReadFault();
// One-shot faults: true once per injection.
enum class FlushFault { None, WriteFails, CrashBeforeRename };
FlushFault TakeFlushFault();
void CountCompletedFileWrite();

}  // namespace kv::registry::faults
