#include "platform/registry/DeviceStore.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry/Registry.h"
#include "platform/registry/StoreFiles.h"

namespace kv::registry {

namespace {

// One line on stderr, whatever the debug output is set to: the user must learn that settings were
// not kept.
void TellUser(const std::string& message) {
    const std::string line = "kv3817: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool SameKey(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
        return upper(x) == upper(y);
    });
}

}  // namespace

DeviceStore::DeviceStore(std::string instanceId, std::filesystem::path file)
    : m_instanceId(std::move(instanceId)), m_file(std::move(file)) {}

std::shared_ptr<DeviceStore> DeviceStore::Load(std::string instanceId, std::filesystem::path file) {
    auto store = std::make_shared<DeviceStore>(std::move(instanceId), std::move(file));
    store->LoadFile();
    return store;
}

std::string DeviceStore::KeyPath(std::string_view instanceId, KeyKind key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
    // The key line has no escapes; bytes that would break the line are written %XX.
    for (const char c : instanceId) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            path += '%';
            path += kHex[byte >> 4];
            path += kHex[byte & 0x0F];
        } else {
            path += c;
        }
    }
    path += key == KeyKind::Driver ? "\\Driver" : "\\Device Parameters";
    return path;
}

void DeviceStore::LoadFile() {
    if (m_file.empty()) {
        TellUser("no directory for settings (neither XDG_CONFIG_HOME nor HOME is set); the settings of " +
                 m_instanceId + " are kept in memory only");
        return;
    }
    RemoveStrayTemporaries(m_file);
    FileRead read = ReadStoreFile(m_file);
    if (read.outcome == FileRead::Outcome::Missing) {
        return;
    }
    std::string problem = std::move(read.problem);
    if (read.outcome == FileRead::Outcome::Read) {
        RegParseResult parsed = ParseRegFile(read.bytes);
        if (parsed.ok && TakeSections(parsed, problem)) {
            return;
        }
        if (!parsed.ok) {
            problem = parsed.errorLine != 0
                          ? "line " + std::to_string(parsed.errorLine) + ": " + parsed.problem
                          : parsed.problem;
        }
    }
    std::string error;
    if (const auto aside = SetFileAside(m_file, error)) {
        TellUser("settings file " + m_file.string() + ": " + problem + "; kept it as " + aside->string() +
                 ", starting with defaults");
    } else {
        m_setAsidePending = true;
        TellUser("settings file " + m_file.string() + ": " + problem +
                 "; starting with defaults and leaving the file untouched (cannot rename it aside: " + error +
                 ")");
    }
}

bool DeviceStore::TakeSections(RegParseResult& parsed, std::string& problem) {
    const std::string driverKey = KeyPath(m_instanceId, KeyKind::Driver);
    const std::string deviceKey = KeyPath(m_instanceId, KeyKind::Device);
    for (const RegSection& section : parsed.sections) {
        if (!SameKey(section.key, driverKey) && !SameKey(section.key, deviceKey)) {
            problem = "section [" + section.key + "] is not a key of this device";
            return false;
        }
    }
    for (RegSection& section : parsed.sections) {
        (SameKey(section.key, driverKey) ? m_driverKey : m_deviceKey) = std::move(section.values);
    }
    return true;
}

bool DeviceStore::Get(KeyKind key, std::u16string_view name, StoredValue& value) const {
    std::lock_guard lock(m_valuesLock);
    const StoredValue* found = (key == KeyKind::Driver ? m_driverKey : m_deviceKey).Find(name);
    if (found == nullptr) {
        return false;
    }
    value = *found;
    return true;
}

void DeviceStore::Set(KeyKind key, std::u16string_view name, ULONG type, std::span<const UCHAR> data) {
    std::lock_guard lock(m_valuesLock);
    if ((key == KeyKind::Driver ? m_driverKey : m_deviceKey).Set(name, type, data)) {
        ++m_changes;
    }
}

bool DeviceStore::HasUnsavedChanges() const {
    std::lock_guard lock(m_valuesLock);
    return m_changes != m_savedChanges;
}

std::string DeviceStore::Serialize() const {
    std::string text = BeginRegFile();
    AppendRegSection(text, KeyPath(m_instanceId, KeyKind::Driver), m_driverKey);
    if (!m_deviceKey.Empty()) {
        AppendRegSection(text, KeyPath(m_instanceId, KeyKind::Device), m_deviceKey);
    }
    return text;
}

NTSTATUS DeviceStore::Flush() {
    std::lock_guard flushLock(m_flushLock);
    std::string text;
    std::uint64_t snapshot = 0;
    {
        std::lock_guard lock(m_valuesLock);
        if (m_changes == m_savedChanges) {
            return STATUS_SUCCESS;
        }
        text = Serialize();
        snapshot = m_changes;
    }
    if (m_file.empty()) {
        return STATUS_REGISTRY_IO_FAILED;  // the user was told at the load
    }
    std::string error;
    if (m_setAsidePending) {
        std::error_code code;
        if (const auto aside = SetFileAside(m_file, error)) {
            TellUser("settings file " + m_file.string() + ": kept the unusable file as " + aside->string());
        } else if (std::filesystem::exists(std::filesystem::symlink_status(m_file, code))) {
            return FailFlush("the unusable file cannot be renamed aside: " + error);
        }
        m_setAsidePending = false;
    }
    if (!EnsureDirectory(m_file.parent_path(), error) || !ReplaceFileAtomically(m_file, text, error)) {
        return FailFlush(error);
    }
    m_toldWriteFailure = false;
    std::lock_guard lock(m_valuesLock);
    m_savedChanges = std::max(m_savedChanges, snapshot);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceStore::FailFlush(const std::string& problem) {
    if (!m_toldWriteFailure) {
        m_toldWriteFailure = true;
        TellUser("cannot save settings to " + m_file.string() + ": " + problem +
                 "; the changes are kept in memory");
    }
    return STATUS_REGISTRY_IO_FAILED;
}

}  // namespace kv::registry
