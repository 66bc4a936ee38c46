/*
 * Maps device instance ids to store file names and does every disk operation on those files with
 * POSIX calls. Reads are bounded by the store limits and refuse anything but a regular file. A
 * save writes a temporary named with the writer's pid, fsyncs and closes it, renames it over the
 * target and fsyncs the directory. A damaged file is preserved under the first free ".corrupt-<n>"
 * name, either as a byte copy (KeepCopy) or by renaming it (SetFileAside). Test faults are
 * consulted in two places: a read fault in ReadStoreFile, and a one-shot flush fault taken at the
 * start of each ReplaceFileAtomically.
 */
#include "platform/registry/StoreFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/registry/FaultPoints.h"
#include "platform/registry/StoreLimits.h"

namespace kv::registry {

namespace {

// The writer's pid follows this suffix, giving each process its own temporary; TemporaryOwner
// parses the pid back out.
constexpr std::string_view kTemporarySuffix = ".tmp-";
constexpr std::string_view kSetAsideSuffix = ".corrupt-";
// Upper bound on n in ".corrupt-<n>"; once every n up to it is taken, KeepCopy and SetFileAside
// give up instead of looping.
constexpr int kMaxSetAsideFiles = 9999;

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Owns one descriptor and closes it on destruction; -1 means none is held.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes now, reporting the result (a close can be the first to see a failed write).
    int Close() { return ::close(std::exchange(m_fd, -1)); }

  private:
    int m_fd;
};

// A write may accept fewer bytes than asked, so this loops until all are written. It retries on
// EINTR and returns false on any other error, leaving errno set for the caller.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Appends to the native string instead of using '/', so "x.reg" becomes the sibling "x.reg.tmp-42"
// in the same directory.
std::filesystem::path WithSuffix(const std::filesystem::path& file, std::string_view suffix) {
    return std::filesystem::path(file.native() + std::string(suffix));
}

// A bare file name has no parent; "." keeps the directory fsync and the scan on the current
// directory.
std::filesystem::path DirectoryOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Fsyncing the directory is what makes a create or rename inside it survive a crash.
bool SyncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() && ::fsync(fd.Get()) == 0;
}

// Renames without ever replacing `target`; falls back to link and unlink on file systems that
// cannot rename that way.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these errors mean the no-replace flag is unsupported; EEXIST and the rest are real
    // answers that callers inspect.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // link also fails with EEXIST when the target exists, so the fallback keeps the no-replace
    // rule.
    if (::link(from.c_str(), target.c_str()) != 0) {
        return false;
    }
    // If the old name cannot be removed, the new link is undone so the file does not stay under
    // two names; errno is restored for the caller.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        return false;
    }
    return true;
}

// Parses "<prefix><pid>": with prefix "a.reg.tmp-", the name "a.reg.tmp-1234" gives 1234. At most
// 9 digits keeps pid*10 within pid_t, since 999999999 fits. Zero, no digits or any non-digit give
// nothing.
std::optional<pid_t> TemporaryOwner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

// Only absolute values count; a relative or unset XDG_CONFIG_HOME falls through to HOME, and if
// neither qualifies the result is an empty path.
std::filesystem::path DefaultStoreDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return std::filesystem::path(configHome) / "kv3817";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "kv3817";
    }
    return {};
}

std::optional<std::string> StoreFileName(std::string_view instanceId) {
    if (instanceId.empty()) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    // Worked example: "ROOT\A/B" gives "ROOT#A%2FB.reg". A literal '#' or '%' must itself be
    // escaped so that names from different ids cannot collide, and a leading '.' becomes "%2E".
    for (std::size_t i = 0; i < instanceId.size(); ++i) {
        const auto c = static_cast<unsigned char>(instanceId[i]);
        if (c == '\\') {
            name += '#';
        } else if (c < 0x20 || c >= 0x7F || c == '/' || c == '%' || c == '#' || (i == 0 && c == '.')) {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 0x0F];
        } else {
            name += static_cast<char>(c);
        }
    }
    name += ".reg";
    // Measured after escaping and the suffix, so each escaped byte counts as three.
    if (name.size() > kMaxFileNameBytes) {
        return std::nullopt;
    }
    return name;
}

FileRead ReadStoreFile(const std::filesystem::path& file) {
    FileRead result;
    // Non-blocking so that a FIFO planted under the name cannot hang the start.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        // A missing file, or a path component that is not a directory, means a fresh store and
        // yields Missing, not Failed.
        if (errno == ENOENT || errno == ENOTDIR) {
            return result;
        }
        result.outcome = FileRead::Outcome::Failed;
        result.problem = "cannot open: " + ErrorText(errno);
        return result;
    }
    // Every early return from here reports Failed; only a complete read below turns the outcome
    // into Read.
    result.outcome = FileRead::Outcome::Failed;
    if (faults::FileReadFault()) {
        result.problem = "cannot read: " + ErrorText(EIO);
        return result;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        result.problem = "cannot read: " + ErrorText(errno);
        return result;
    }
    // Refuses directories, devices and any FIFO that the non-blocking open let through.
    if (!S_ISREG(status.st_mode)) {
        result.problem = "not a regular file";
        return result;
    }
    // Checked before reading, so an oversized file is refused without reading any of it; the loop
    // checks again as bytes arrive.
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxFileBytes) {
        result.problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return result;
    }
    // Device, inode, size and nanosecond mtime together tell whether a later read sees the same
    // file.
    result.identity =
        FileIdentity{static_cast<std::uintmax_t>(status.st_dev), static_cast<std::uintmax_t>(status.st_ino),
                     static_cast<std::intmax_t>(status.st_size),
                     static_cast<std::intmax_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.problem = "cannot read: " + ErrorText(errno);
            return result;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read; the limit holds regardless.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            result.problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return result;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    result.outcome = FileRead::Outcome::Read;
    result.bytes = std::move(bytes);
    return result;
}

std::filesystem::path FollowLinks(const std::filesystem::path& file) {
    // As many links as the kernel follows in one path before it calls it a loop.
    constexpr int kMaxLinks = 40;
    std::filesystem::path current = file;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code code;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, code))) {
            return current;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(current, code);
        // An unreadable or empty link target stops the walk at the link itself.
        if (code || target.empty()) {
            return current;
        }
        // A relative target resolves against the link's own directory: link "d/s.reg" pointing to
        // "../t.reg" gives "d/../t.reg".
        current = target.is_absolute() ? target : DirectoryOf(current) / target;
    }
    return file;
}

std::optional<std::filesystem::path> KeepCopy(const std::filesystem::path& file, std::string_view bytes,
                                              std::string& error) {
    for (int n = 1; n <= kMaxSetAsideFiles; ++n) {
        const std::filesystem::path target =
            WithSuffix(file, std::string(kSetAsideSuffix) + std::to_string(n));
        // O_EXCL fails with EEXIST instead of overwriting an earlier copy, so the loop moves on to
        // n+1; O_NOFOLLOW refuses a link planted under the name.
        FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.Valid()) {
            if (errno == EEXIST) {
                continue;
            }
            error = "cannot create " + target.string() + ": " + ErrorText(errno);
            return std::nullopt;
        }
        // Success needs a full write, an fsync and a checked close; on any failure the partial
        // copy is unlinked so no half copy stays behind.
        if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
            error = "cannot write " + target.string() + ": " + ErrorText(errno);
            ::unlink(target.c_str());
            return std::nullopt;
        }
        // The directory fsync result does not affect the outcome; the copy itself is already
        // complete.
        SyncDirectory(DirectoryOf(file));
        return target;
    }
    error = "too many copies of damaged files";
    return std::nullopt;
}

std::optional<std::filesystem::path> SetFileAside(const std::filesystem::path& file, std::string& error) {
    for (int n = 1; n <= kMaxSetAsideFiles; ++n) {
        const std::filesystem::path target =
            WithSuffix(file, std::string(kSetAsideSuffix) + std::to_string(n));
        // EEXIST from RenameNoReplace means this n is taken, so the next one is tried; any other
        // error ends the search.
        if (RenameNoReplace(file, target)) {
            SyncDirectory(DirectoryOf(file));
            return target;
        }
        if (errno != EEXIST) {
            error = ErrorText(errno);
            return std::nullopt;
        }
    }
    error = "too many set-aside files";
    return std::nullopt;
}

void RemoveStrayTemporaries(const std::filesystem::path& file) {
    // For "a.reg" the prefix is "a.reg.tmp-"; only names of exactly that form followed by a pid
    // are considered.
    const std::string prefix = file.filename().native() + std::string(kTemporarySuffix);
    std::error_code error;
    // An iteration error ends the scan without any report.
    for (std::filesystem::directory_iterator it(DirectoryOf(file), error), end; !error && it != end;
         it.increment(error)) {
        const auto owner = TemporaryOwner(it->path().filename().native(), prefix);
        // A temporary of a live process may be a flush in progress; only a dead owner's is stray.
        // Our own can only be left by a flush that stopped before its rename.
        if (owner && (*owner == ::getpid() || (::kill(*owner, 0) != 0 && errno == ESRCH))) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

bool EnsureDirectory(const std::filesystem::path& directory, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) {
        error = "cannot create the directory " + directory.string() + ": " + code.message();
        return false;
    }
    // Checked separately so that an existing non-directory at the path is reported as ENOTDIR.
    if (!std::filesystem::is_directory(directory, code)) {
        error = "cannot create the directory " + directory.string() + ": " + ErrorText(ENOTDIR);
        return false;
    }
    return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error) {
    const std::filesystem::path temporary =
        WithSuffix(file, std::string(kTemporarySuffix) + std::to_string(::getpid()));
    // Taken before anything else, so the one-shot fault is used up even when the create below
    // fails.
    const faults::FlushFault fault = faults::TakeFlushFault();
    // O_TRUNC reuses any temporary this process left behind from an earlier attempt.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.Valid()) {
        error = "cannot create the temporary file " + temporary.string() + ": " + ErrorText(errno);
        return false;
    }
    // Closes and removes the partial temporary; the store file is never touched on these paths.
    auto abandon = [&](const std::string& what, int code) {
        error = what + " " + temporary.string() + ": " + ErrorText(code);
        fd.Close();
        ::unlink(temporary.c_str());
        return false;
    };
    // Writes half the text, then reports ENOSPC: a 1000-byte text leaves 500 bytes in the
    // temporary before it is removed.
    if (fault == faults::FlushFault::WriteFails) {
        WriteAll(fd.Get(), text.substr(0, text.size() / 2));
        return abandon("cannot write", ENOSPC);
    }
    if (!WriteAll(fd.Get(), text)) {
        return abandon("cannot write", errno);
    }
    if (::fsync(fd.Get()) != 0) {
        return abandon("cannot sync", errno);
    }
    // Close can be the first to report a failed write. The descriptor is already released at this
    // point, so cleanup is done by hand instead of through abandon.
    if (fd.Close() != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        error = "cannot write " + temporary.string() + ": " + ErrorText(code);
        return false;
    }
    // Leaves the complete temporary in place, as a crash would; RemoveStrayTemporaries later
    // removes it because its pid is this process's own.
    if (fault == faults::FlushFault::CrashBeforeRename) {
        error = "interrupted before the rename";
        return false;
    }
    // rename replaces the target atomically only within one file system, which is why the
    // temporary sits beside the file.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        error = "cannot rename " + temporary.string() + " over the file: " + ErrorText(code);
        return false;
    }
    // Without the directory fsync, the rename itself might not survive a crash.
    if (!SyncDirectory(DirectoryOf(file))) {
        error = "cannot sync the directory " + DirectoryOf(file).string() + ": " + ErrorText(errno);
        return false;
    }
    // Counted only once the rename and the directory fsync have both succeeded.
    faults::CountCompletedFileWrite();
    return true;
}

}  // namespace kv::registry
