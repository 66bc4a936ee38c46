// The values of one device instance, held in memory once loaded and written back to its file as a
// whole. Its two keys (the driver key and the device key) are two sections of the same file.
//
// Other processes (and other stores of this process) may use the same file. A save takes the
// file's lock, reads the file as it is now, puts this store's writes on it and replaces it, so
// that concurrent writers of different values keep every value (see KeyView for which writes
// count).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/NtTypes.h"
#include "platform/registry/KeyView.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/StoreFiles.h"

namespace kv::registry {

enum class KeyKind { Driver, Device };

class DeviceStore {
  public:
    // Reads the instance's file from `file` (empty: keep the values in memory only). Lines that
    // cannot be read are left out: the user is told on stderr, a copy of the file is kept beside
    // it and the file is rewritten without them; every other value is read. A file that cannot be
    // read at all is renamed aside and the store starts empty.
    static std::shared_ptr<DeviceStore> Load(std::string instanceId, std::filesystem::path file);

    // The value under `name` (any case) of the key, copied; false if absent.
    bool Get(KeyKind key, std::u16string_view name, StoredValue& value);
    // Sets the value in memory; the file follows at the next Flush.
    void Set(KeyKind key, std::u16string_view name, ULONG type, std::span<const UCHAR> data);
    // Writes this store's changes into the file if there are any. A failure leaves the old file and
    // keeps the changes for the next flush.
    NTSTATUS Flush();
    bool HasUnsavedChanges() const;
    // Why the last flush failed, naming the status and the file; empty after a success.
    std::string LastError() const;

    // The key line of a section, e.g. HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\<id>\Driver.
    static std::string KeyPath(std::string_view instanceId, KeyKind key);

    DeviceStore(std::string instanceId, std::filesystem::path file);

  private:
    struct FileValues {
        ValueTable driverKey;
        ValueTable deviceKey;
    };
    void LoadFile();
    // Reads the file under its lock; false with `error` set when it must not be replaced.
    bool ReadForSave(const std::filesystem::path& target, FileValues& values, std::string& error);
    RegParseResult Parse(std::string_view bytes) const;
    // The values of a parsed file; a damaged file is reported once and a copy of it kept (`copied`).
    FileValues TakeValues(const std::filesystem::path& target, const FileRead& read, RegParseResult& parsed,
                          bool& copied);
    std::string Serialize(const FileValues& values) const;
    KeyView& View(KeyKind key) { return key == KeyKind::Driver ? m_driverKey : m_deviceKey; }
    NTSTATUS FailFlush(const std::string& problem);

    const std::string m_instanceId;
    const std::filesystem::path m_file;

    mutable std::mutex m_valuesLock;
    KeyView m_driverKey;
    KeyView m_deviceKey;
    std::uint64_t m_changes = 0;       // changes made since the load
    std::uint64_t m_savedChanges = 0;  // of those, the ones the file holds
    std::string m_lastError;

    // Held for a whole flush so that flushes reach the file in the order they took their snapshot.
    std::mutex m_flushLock;
    bool m_toldWriteFailure = false;
    std::optional<FileIdentity> m_toldDamagedFile;
};

}  // namespace kv::registry
