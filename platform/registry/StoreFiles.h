// The store's files on disk: where they live, what they are called, and how they are read, set
// aside and replaced atomically.
#pragma once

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

struct FileRead {
    enum class Outcome { Missing, Read, Failed } outcome = Outcome::Missing;
    std::string bytes;    // when Read
    std::string problem;  // when Failed
};
// Reads a whole store file, refusing anything but a regular file within the size limit.
FileRead ReadStoreFile(const std::filesystem::path& file);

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
