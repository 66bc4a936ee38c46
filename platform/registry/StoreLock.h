// The lock that lets one writer at a time read, change and replace a store file, across processes
// and across threads alike, as the platform's registry serialises its writers.
#pragma once

#include <filesystem>
#include <string>

namespace kv::registry {

// An exclusive advisory lock (flock) on a lock file beside the store file. The store file itself
// cannot carry the lock: every save renames a new file over it, so a waiter would end up holding a
// lock on a file that is no longer the store. Each holder opens the lock file on its own, so two
// threads of one process exclude each other as two processes do. The lock dies with its process.
class StoreLock {
  public:
    StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

    // Waits until the lock of `storeFile` is free and takes it; creates the lock file if needed.
    // False with `error` set when the lock file cannot be opened.
    bool Acquire(const std::filesystem::path& storeFile, std::string& error);
    bool Held() const { return m_fd >= 0; }

    // "<store file>.lock".
    static std::filesystem::path LockFileOf(const std::filesystem::path& storeFile);

  private:
    int m_fd = -1;
};

}  // namespace kv::registry
