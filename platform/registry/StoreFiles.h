// The store's files on disk: where they live, what they are called, and how they are read, set
// aside and replaced atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::registry {

// $XDG_CONFIG_HOME/kv3817 (an absolute XDG_CONFIG_HOME only), else $HOME/.config/kv3817, else
// empty.
std::filesystem::path DefaultStoreDirectory();

// The file name of an instance's store: the instance id with its backslashes written as '#' (as
// the platform writes them in device paths) and '#', '%', '/', a leading '.', control and
// non-ASCII bytes written %XX, plus ".reg". Distinct ids get distinct names, and no name can leave
// its directory. Nothing for an empty id or one whose name would be too long.
std::optional<std::string> StoreFileName(std::string_view instanceId);

// Which file was read, so that the same damaged file is reported once.
struct FileIdentity {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::intmax_t size = -1;
    std::intmax_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileRead {
    enum class Outcome { Missing, Read, Failed } outcome = Outcome::Missing;
    std::string bytes;      // when Read
    FileIdentity identity;  // when Read
    std::string problem;    // when Failed
};
// Reads a whole store file, refusing anything but a regular file within the size limit.
FileRead ReadStoreFile(const std::filesystem::path& file);

// The file a store path names once its symbolic links are followed, so that a save replaces the
// link's target and the link stays a link. A link to nothing names the file to create. Relative
// targets are taken from the link's directory; a loop of links leaves the path as it is (the open
// then fails with the loop).
std::filesystem::path FollowLinks(const std::filesystem::path& file);

// Writes `bytes` to "<file>.corrupt-<n>" with the first n that names nothing yet: a copy of a
// damaged file kept for the user before the store rewrites it. The new path, or nothing with
// `error` set.
std::optional<std::filesystem::path> KeepCopy(const std::filesystem::path& file, std::string_view bytes,
                                              std::string& error);

// Renames the file to "<file>.corrupt-<n>" with the first n that names nothing yet, never
// replacing an existing file. The new path, or nothing with `error` set.
std::optional<std::filesystem::path> SetFileAside(const std::filesystem::path& file, std::string& error);

// Removes temporary files that a flush of `file` left behind when its process died.
void RemoveStrayTemporaries(const std::filesystem::path& file);

// Creates the directory and its parents if they are missing.
bool EnsureDirectory(const std::filesystem::path& directory, std::string& error);

// Replaces the file's content by `text` so that a crash leaves either the old or the new file:
// writes a temporary file in the same directory, syncs it, renames it over the file and syncs the
// directory.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view text, std::string& error);

}  // namespace kv::registry
