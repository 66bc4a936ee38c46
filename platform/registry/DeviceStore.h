// The values of one device instance, held in memory once loaded and written back to its file as a
// whole. Its two keys (the driver key and the device key) are two sections of the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/NtTypes.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/ValueTable.h"

namespace kv::registry {

enum class KeyKind { Driver, Device };

class DeviceStore {
  public:
    // Reads the instance's file from `file` (empty: keep the values in memory only). A file that
    // cannot be read or parsed is renamed aside and the store starts empty; the user is told on
    // stderr.
    static std::shared_ptr<DeviceStore> Load(std::string instanceId, std::filesystem::path file);

    // The value under `name` (any case) of the key, copied; false if absent.
    bool Get(KeyKind key, std::u16string_view name, StoredValue& value) const;
    // Sets the value in memory; the file follows at the next Flush.
    void Set(KeyKind key, std::u16string_view name, ULONG type, std::span<const UCHAR> data);
    // Writes the file if anything changed since the last write. A failure leaves the old file and
    // keeps the changes for the next flush.
    NTSTATUS Flush();
    bool HasUnsavedChanges() const;

    // The key line of a section, e.g. HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\<id>\Driver.
    static std::string KeyPath(std::string_view instanceId, KeyKind key);

    DeviceStore(std::string instanceId, std::filesystem::path file);

  private:
    void LoadFile();
    bool TakeSections(RegParseResult& parsed, std::string& problem);
    std::string Serialize() const;
    NTSTATUS FailFlush(const std::string& problem);

    const std::string m_instanceId;
    const std::filesystem::path m_file;

    mutable std::mutex m_valuesLock;
    ValueTable m_driverKey;
    ValueTable m_deviceKey;
    std::uint64_t m_changes = 0;       // changes made since the load
    std::uint64_t m_savedChanges = 0;  // of those, the ones the file holds

    // Held for a whole flush so that flushes reach the file in the order they took their snapshot.
    std::mutex m_flushLock;
    // The file was unusable and could not be renamed aside: it must not be overwritten until it is.
    bool m_setAsidePending = false;
    bool m_toldWriteFailure = false;
};

}  // namespace kv::registry
