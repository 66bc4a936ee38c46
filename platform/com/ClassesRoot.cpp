// HKEY_CLASSES_ROOT kept as one export-format file: every key is a section
// "[HKEY_CLASSES_ROOT\path]" (the root's own values under "[HKEY_CLASSES_ROOT]"). A change reads the
// file under its lock, applies itself and replaces the file, so two processes registering at once
// keep each other's keys; a read takes the file as it is. Without a store directory the tree lives
// in this process only.
#include "platform/com/ClassesRoot.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/RegFile.h"
#include "platform/registry/RegistryHost.h"
#include "platform/registry/StoreFiles.h"
#include "platform/registry/StoreLock.h"
#include "platform/registry/ValueName.h"
#include "platform/registry/ValueTable.h"

// An HKEY points to one of these. Apart from the root, NewHandle allocates each one and
// RegCloseKey deletes it. A handle stores only the path, so every call looks the key up again.
struct RegKeyObject {
    std::u16string path;  // folded, below the root; empty for the root
};

namespace {

// Static and never deleted; HKEY_CLASSES_ROOT is its address.
RegKeyObject g_rootKey{};

using kv::registry::ValueTable;

constexpr std::string_view kRootName = "HKEY_CLASSES_ROOT";
// Join rejects any joined path longer than this many units.
constexpr size_t kMaxKeyPathChars = 1024;

// The map is keyed by folded path, so lookups ignore case, while path keeps the spelling used for
// file sections and enumerated names.
struct Key {
    std::u16string path;  // as first written
    ValueTable values;
};
// Keys by folded path; every ancestor of a key is present.
using Tree = std::map<std::u16string, Key>;

std::mutex g_lock;  // one change of this process at a time; the file lock orders processes
// Changed in place by Modify when ClassesFile is empty; ReloadClassesRoot clears it.
Tree g_memoryTree;  // the tree when there is no store directory

// An empty path signals in-process mode to ReadTree, Modify and Read.
std::filesystem::path ClassesFile() {
    const auto directory = kv::registry::StoreDirectory();
    return directory.empty() ? std::filesystem::path() : directory / "classes.reg";
}

// Keeps only sections named exactly the root or the root followed by a backslash:
// "HKEY_CLASSES_ROOT\CLSID\{x}" becomes "CLSID\{x}", while "HKEY_CLASSES_ROOTX" is skipped. Two
// sections that fold alike merge into one key, and the later spelling wins.
Tree Parse(const std::string& bytes) {
    Tree tree;
    const auto parsed = kv::registry::ParseRegFile(bytes);
    for (const auto& section : parsed.sections) {
        std::string_view key = section.key;
        if (key.size() < kRootName.size() || key.substr(0, kRootName.size()) != kRootName) {
            continue;
        }
        key.remove_prefix(kRootName.size());
        if (!key.empty() && key.front() != '\\') {
            continue;
        }
        if (!key.empty()) {
            key.remove_prefix(1);
        }
        const auto path = kv::registry::ToUtf16(key);
        if (!path) {
            continue;
        }
        Key& entry = tree[kv::registry::FoldCase(*path)];
        entry.path = *path;
        for (const auto& value : section.values.Values()) {
            entry.values.Set(value.name, value.type, value.data);
        }
    }
    // A file edited by hand may name a key without its parents; they exist all the same.
    std::vector<std::pair<std::u16string, std::u16string>> parents;
    // Collects every proper prefix that ends before a backslash; for example, "a\b\c" yields "a\b"
    // and "a". The check at > 0 never adds the empty root, which Exists treats as always present.
    for (const auto& [folded, key] : tree) {
        for (size_t at = folded.rfind(u'\\'); at != std::u16string::npos && at > 0;
             at = folded.rfind(u'\\', at - 1)) {
            parents.emplace_back(folded.substr(0, at), key.path.substr(0, at));
        }
    }
    for (auto& [folded, path] : parents) {
        // try_emplace leaves a key that already exists with its values untouched.
        tree.try_emplace(folded, Key{path, {}});
    }
    return tree;
}

std::string Serialize(const Tree& tree) {
    std::string text = kv::registry::BeginRegFile();
    // Sections come out in map order of the folded paths.
    for (const auto& [folded, key] : tree) {
        std::string name(kRootName);
        if (!key.path.empty()) {
            name += '\\';
            name += kv::registry::ToUtf8(key.path).value_or(std::string());
        }
        kv::registry::AppendRegSection(text, name, key.values);
    }
    return text;
}

// Returns a copy. A missing or unreadable file gives an empty tree rather than an error.
Tree ReadTree(const std::filesystem::path& file) {
    if (file.empty()) {
        return g_memoryTree;
    }
    const auto read = kv::registry::ReadStoreFile(file);
    return read.outcome == kv::registry::FileRead::Outcome::Read ? Parse(read.bytes) : Tree{};
}

// Runs `change` on the current tree and writes it back when it answers ERROR_SUCCESS.
template <typename Change>
LONG Modify(Change&& change) {
    // Held for the whole read-change-write, so changes in this process never interleave.
    std::lock_guard guard(g_lock);
    const auto file = ClassesFile();
    if (file.empty()) {
        return change(g_memoryTree);
    }
    std::string error;
    if (!kv::registry::EnsureDirectory(file.parent_path(), error)) {
        return ERROR_WRITE_FAULT;
    }
    // The file lock spans reading, changing and replacing the file, so another process cannot
    // write in between and lose these keys.
    kv::registry::StoreLock lock;
    if (!lock.Acquire(file, error)) {
        return ERROR_WRITE_FAULT;
    }
    Tree tree = ReadTree(file);
    const LONG result = change(tree);
    // A refused change writes nothing back.
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return kv::registry::ReplaceFileAtomically(file, Serialize(tree), error) ? ERROR_SUCCESS
                                                                             : ERROR_WRITE_FAULT;
}

// Takes only the process lock and works on a copy, so the answer reflects the tree as it was when
// read.
template <typename Look>
LONG Read(Look&& look) {
    std::lock_guard guard(g_lock);
    const Tree tree = ReadTree(ClassesFile());
    return look(tree);
}

// "A\B" below `parent`, as written and folded; nullopt for an empty component or a too long path.
std::optional<std::pair<std::u16string, std::u16string>> Join(HKEY parent, const WCHAR* subKey) {
    std::u16string written;
    if (parent != &g_rootKey) {
        written = parent->path;
    }
    std::u16string_view sub = subKey ? std::u16string_view(subKey) : std::u16string_view();
    while (!sub.empty() && sub.back() == u'\\') {
        sub.remove_suffix(1);
    }
    if (!sub.empty()) {
        if (sub.front() == u'\\' || sub.find(u"\\\\") != std::u16string_view::npos) {
            return std::nullopt;
        }
        for (char16_t c : sub) {
            if (c < 0x20) {
                return std::nullopt;
            }
        }
        if (!written.empty()) {
            written += u'\\';
        }
        written += sub;
    }
    // The limit is checked on the whole joined path, not just the part added.
    if (written.size() > kMaxKeyPathChars) {
        return std::nullopt;
    }
    return std::make_pair(written, kv::registry::FoldCase(written));
}

bool Exists(const Tree& tree, const std::u16string& folded) {
    return folded.empty() || tree.contains(folded);
}

// Starts at the first path not below "prefix" and stops at the first one that no longer starts
// with it. Only names with no further backslash count as children, so for "clsid", "clsid\{a}" is
// included and "clsid\{a}\x" is not. Children come back in folded order, which gives RegEnumKeyW a
// stable index within one read.
std::vector<const Key*> Children(const Tree& tree, const std::u16string& folded) {
    std::vector<const Key*> children;
    const std::u16string prefix = folded.empty() ? std::u16string() : folded + u'\\';
    for (auto it = tree.lower_bound(prefix); it != tree.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) {
            break;
        }
        if (it->first.size() > prefix.size() &&
            it->first.find(u'\\', prefix.size()) == std::u16string::npos) {
            children.push_back(&it->second);
        }
    }
    return children;
}

// Returns null when allocation fails, which callers report as ERROR_OUTOFMEMORY.
HKEY NewHandle(std::u16string folded) {
    return new (std::nothrow) RegKeyObject{std::move(folded)};
}

}  // namespace

const HKEY HKEY_CLASSES_ROOT = &g_rootKey;

LONG RegCreateKeyW(HKEY parent, const WCHAR* subKey, HKEY* result) {
    if (!parent || !result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    const auto joined = Join(parent, subKey);
    if (!joined) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto& [written, folded] = *joined;
    const LONG status = Modify([&](Tree& tree) {
        // A handle whose key was deleted after opening can no longer create beneath itself.
        if (!Exists(tree, parent->path)) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Inserts the prefix up to each backslash and then the full path. For example,
        // "CLSID\{x}\InprocServer32" creates "CLSID", "CLSID\{x}" and the leaf. Existing keys keep
        // their values, so creating an existing key just opens it.
        for (size_t at = 0; at != std::u16string::npos && !folded.empty();) {
            at = folded.find(u'\\', at + 1);
            const size_t length = at == std::u16string::npos ? folded.size() : at;
            tree.try_emplace(folded.substr(0, length), Key{written.substr(0, length), {}});
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = NewHandle(folded);
    return *result ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

LONG RegOpenKeyW(HKEY parent, const WCHAR* subKey, HKEY* result) {
    if (!parent || !result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    const auto joined = Join(parent, subKey);
    if (!joined) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::u16string folded = joined->second;
    const LONG status =
        Read([&](const Tree& tree) { return Exists(tree, folded) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = NewHandle(folded);
    return *result ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

LONG RegCloseKey(HKEY key) {
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    // The root handle is static and must not be freed.
    if (key != &g_rootKey) {
        delete key;
    }
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const WCHAR* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD size) {
    if (!key || (size > 0 && !data)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::u16string valueName = name ? std::u16string(name) : std::u16string();
    if (!kv::registry::IsStorableName(valueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::span<const UCHAR> bytes(data, size);
    return Modify([&](Tree& tree) {
        // The root exists without a map entry until its first value is set here.
        if (key->path.empty()) {
            tree.try_emplace(std::u16string(), Key{});
        }
        const auto it = tree.find(key->path);
        // The handle's key may have been deleted since it was opened.
        if (it == tree.end()) {
            return ERROR_FILE_NOT_FOUND;
        }
        it->second.values.Set(valueName, type, bytes);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* size) {
    if (!key || (data && !size)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::u16string valueName = name ? std::u16string(name) : std::u16string();
    return Read([&](const Tree& tree) {
        const auto it = tree.find(key->path);
        const auto* value = it == tree.end() ? nullptr : it->second.values.Find(valueName);
        if (!value) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (type) {
            *type = value->type;
        }
        const auto length = static_cast<DWORD>(value->data.size());
        LONG status = ERROR_SUCCESS;
        // A null data pointer is a size query: *size receives the length and the call succeeds. A
        // buffer that is too small gets ERROR_MORE_DATA, nothing copied and the needed length; for
        // example, 10 stored bytes with *size 8 gives 10 back.
        if (data) {
            if (*size < length) {
                status = ERROR_MORE_DATA;
            } else if (length > 0) {
                std::memcpy(data, value->data.data(), length);
            }
        }
        if (size) {
            *size = length;
        }
        return status;
    });
}

// The index addresses Children's folded order. nameLength counts the terminator, so a 14-unit name
// needs 15.
LONG RegEnumKeyW(HKEY key, DWORD index, WCHAR* name, DWORD nameLength) {
    if (!key || !name) {
        return ERROR_INVALID_PARAMETER;
    }
    return Read([&](const Tree& tree) {
        if (!Exists(tree, key->path)) {
            return ERROR_FILE_NOT_FOUND;
        }
        const auto children = Children(tree, key->path);
        if (index >= children.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const std::u16string& path = children[index]->path;
        // The leaf is cut from the stored spelling, so the name comes back in the case it was
        // created with.
        const std::u16string leaf =
            path.substr(path.rfind(u'\\') == std::u16string::npos ? 0 : path.rfind(u'\\') + 1);
        if (leaf.size() + 1 > nameLength) {
            return ERROR_MORE_DATA;
        }
        std::copy(leaf.begin(), leaf.end(), name);
        name[leaf.size()] = u'\0';
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyW(HKEY parent, const WCHAR* subKey) {
    // An empty subKey is refused, so neither the root nor a key addressed by its own handle can be
    // deleted this way.
    if (!parent || !subKey || !*subKey) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto joined = Join(parent, subKey);
    if (!joined || joined->second.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::u16string folded = joined->second;
    return Modify([&](Tree& tree) {
        if (!tree.contains(folded)) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Only childless keys can be removed; DeleteTree relies on this by deleting depth first.
        if (!Children(tree, folded).empty()) {
            return ERROR_ACCESS_DENIED;
        }
        tree.erase(folded);
        return ERROR_SUCCESS;
    });
}

namespace kv::com {

// Queries the size first, then reads into a buffer of that size. Only REG_SZ counts as a string.
bool ReadClassesString(std::u16string_view path, std::u16string_view name, std::u16string& value) {
    HKEY key = nullptr;
    const std::u16string pathText(path);
    if (RegOpenKeyW(HKEY_CLASSES_ROOT, pathText.c_str(), &key) != ERROR_SUCCESS) {
        return false;
    }
    const std::u16string nameText(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, nameText.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> bytes(size);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
        status = RegQueryValueExW(key, nameText.c_str(), nullptr, &type, bytes.data(), &size);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    // The byte count is halved into UTF-16 units and trailing NULs are dropped; for example,
    // "Both" stored as 10 bytes gives 5 units and then 4.
    value.assign(size / 2, u'\0');
    std::memcpy(value.data(), bytes.data(), value.size() * 2);
    while (!value.empty() && value.back() == u'\0') {
        value.pop_back();
    }
    return true;
}

bool ClassesKeyExists(std::u16string_view path) {
    HKEY key = nullptr;
    const std::u16string pathText(path);
    if (RegOpenKeyW(HKEY_CLASSES_ROOT, pathText.c_str(), &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Only the in-process tree is cleared; in file mode, every call already reads the file afresh.
void ReloadClassesRoot() {
    std::lock_guard guard(g_lock);
    g_memoryTree.clear();
}

}  // namespace kv::com
