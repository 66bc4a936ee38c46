#include "platform/registry/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kv::registry {

StoreLock::~StoreLock() {
    if (m_fd >= 0) {
        // Closing the only descriptor of this open file releases the lock.
        ::close(m_fd);
    }
}

std::filesystem::path StoreLock::LockFileOf(const std::filesystem::path& storeFile) {
    return std::filesystem::path(storeFile.native() + ".lock");
}

bool StoreLock::Acquire(const std::filesystem::path& storeFile, std::string& error) {
    const std::filesystem::path lockFile = LockFileOf(storeFile);
    // Never follow a link planted under the lock's name; the lock file holds no data.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open the lock file " + lockFile.string() + ": " +
                std::error_code(errno, std::generic_category()).message();
        return false;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = "cannot lock " + lockFile.string() + ": " +
                    std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    return true;
}

}  // namespace kv::registry
