// What the host process (kvcap, the tests) controls about the value store: where the store files
// live, and writing them out before it ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kernel/NtStatus.h"

namespace kv::registry {

// Stores loaded from now on live in `directory` (an empty path restores the default). Stores
// already loaded keep their file.
void SetStoreDirectory(std::filesystem::path directory);
// The directory in use: the one set, else $XDG_CONFIG_HOME/kv3817, else $HOME/.config/kv3817;
// empty when none can be named (the stores then live in memory only).
std::filesystem::path StoreDirectory();
// The file that holds the instance's values; empty when there is no directory or the instance id
// cannot name a file.
std::filesystem::path StoreFilePath(std::string_view instanceId);

// Why the last save of the instance's store failed, naming the status and the file (for a tool to
// pass on to its user); empty when it succeeded or the store is not loaded.
std::string StoreError(std::string_view instanceId);

// Writes every store with unsaved changes (the host calls this before it ends). The first failure,
// or STATUS_SUCCESS.
NTSTATUS FlushAll();
// Forgets every loaded store without writing it, as a process that ends does; the next open reads
// the file again. Handles still open keep the store they were opened on.
void UnloadAll();

}  // namespace kv::registry
