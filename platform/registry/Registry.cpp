/*
 * Implements the registry calls a driver makes on a device's keys, served from stores held in
 * memory. IoOpenDeviceRegistryKey finds or loads the instance's DeviceStore in a process-wide map
 * and wraps it, with a key kind and access mask, in a RegistryKey handle. ZwQueryValueKey,
 * ZwSetValueKey and ZwFlushKey turn the handle back into that key, check arguments and access, and
 * pass the call to the store. The map and the directory share one mutex; FlushAll and StoreError
 * copy stores out and call them after releasing it.
 */
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/registry/DeviceStore.h"
#include "platform/registry/FaultPoints.h"
#include "platform/registry/RegistryHost.h"
#include "platform/registry/StoreFiles.h"
#include "platform/registry/StoreLimits.h"
#include "platform/registry/ValueName.h"

using kv::registry::DeviceStore;
using kv::registry::KeyKind;
using kv::registry::StoredValue;

namespace {

// An open key: the store it belongs to, which of its keys, and the access it was opened for.
class RegistryKey final : public kv::HandleObject {
  public:
    // The access mask is stored as given; it is checked on each call, not at open.
    RegistryKey(std::shared_ptr<DeviceStore> store, KeyKind key, ULONG access)
        : m_store(std::move(store)), m_key(key), m_access(access) {}
    // Deleting the object drops its store reference; the handle must not be used afterwards.
    NTSTATUS Close() override {
        delete this;
        return STATUS_SUCCESS;
    }
    DeviceStore& Store() const { return *m_store; }
    KeyKind Key() const { return m_key; }
    // Every bit of `right` must be present: a key opened with KEY_QUERY_VALUE alone fails
    // Grants(KEY_SET_VALUE).
    bool Grants(ULONG right) const { return (m_access & right) == right; }

  private:
    std::shared_ptr<DeviceStore> m_store;
    KeyKind m_key;
    ULONG m_access;
};

// Every store loaded in this process, by instance id: a device's values are read from its file
// once and then served from memory.
struct LoadedStores {
    std::mutex lock;
    std::filesystem::path directory;  // set by the host; empty for the default
    std::unordered_map<std::string, std::shared_ptr<DeviceStore>> byInstance;
};

// A function-local static, so it is built once, on first use, and its initialisation is
// thread-safe.
LoadedStores& Stores() {
    static LoadedStores stores;
    return stores;
}

std::filesystem::path DirectoryInUse(const LoadedStores& stores) {
    return stores.directory.empty() ? kv::registry::DefaultStoreDirectory() : stores.directory;
}

// An unknown handle gives STATUS_INVALID_HANDLE. The dynamic_cast tells key handles from other
// handle objects, so any other kind gives STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS KeyFromHandle(HANDLE handle, RegistryKey*& key) {
    kv::HandleObject* object = kv::HandleObject::FromHandle(handle);
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    key = dynamic_cast<RegistryKey*>(object);
    return key == nullptr ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_SUCCESS;
}

// The characters of a counted string, if it is well formed.
bool NameOf(const UNICODE_STRING* string, std::u16string_view& name) {
    // Length counts bytes, so it must be even: Length 6 gives a three-character name. The name
    // need not be terminated, and a null Buffer is taken only for the empty name.
    if (string == nullptr || string->Length % 2 != 0 || (string->Buffer == nullptr && string->Length != 0)) {
        return false;
    }
    name = std::u16string_view(string->Buffer, string->Length / 2);
    return true;
}

// memcpy lets the offset be unaligned for a ULONG.
void PutUlong(UCHAR* buffer, std::size_t offset, ULONG value) {
    std::memcpy(buffer + offset, &value, sizeof value);
}

// Copies what fits of `bytes` to `offset` in a buffer of `length` bytes.
void PutPart(UCHAR* buffer, ULONG length, ULONG offset, const void* bytes, std::size_t size) {
    if (offset >= length || size == 0) {
        return;
    }
    std::memcpy(buffer + offset, bytes, std::min<std::size_t>(size, length - offset));
}

// Lays the value out as the platform does for each information class; fills what fits.
NTSTATUS FillValueInformation(const StoredValue& value, KEY_VALUE_INFORMATION_CLASS infoClass, UCHAR* buffer,
                              ULONG length, ULONG& resultLength) {
    // resultLength is set to the full size even when the buffer is too small, so a caller can
    // retry with that size.
    const auto nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
    const auto dataBytes = static_cast<ULONG>(value.data.size());
    ULONG header = 0;
    ULONG nameOffset = 0;
    ULONG dataOffset = 0;
    bool withName = true;
    bool withData = true;
    switch (infoClass) {
        case KeyValueBasicInformation:
            header = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
            nameOffset = header;
            withData = false;
            resultLength = header + nameBytes;
            break;
        case KeyValueFullInformation:
            header = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            nameOffset = header;
            // The data starts at the next 4-byte boundary after the name.
            dataOffset = (header + nameBytes + 3) & ~ULONG{3};
            resultLength = dataOffset + dataBytes;
            break;
        case KeyValuePartialInformation:
            header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
            dataOffset = header;
            withName = false;
            resultLength = header + dataBytes;
            break;
    }
    // Below the fixed header nothing is written, which also covers a null buffer with length 0.
    if (length < header) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Only the bytes that fit are zeroed, including the padding before the full class's data.
    std::memset(buffer, 0, std::min(length, resultLength));
    PutUlong(buffer, 0, 0);  // TitleIndex
    PutUlong(buffer, 4, value.type);
    switch (infoClass) {
        case KeyValueBasicInformation:
            PutUlong(buffer, offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), nameBytes);
            break;
        case KeyValueFullInformation:
            PutUlong(buffer, offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), dataOffset);
            PutUlong(buffer, offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), dataBytes);
            PutUlong(buffer, offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), nameBytes);
            break;
        case KeyValuePartialInformation:
            PutUlong(buffer, offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), dataBytes);
            break;
    }
    if (withName) {
        PutPart(buffer, length, nameOffset, value.name.data(), nameBytes);
    }
    if (withData) {
        PutPart(buffer, length, dataOffset, value.data.data(), dataBytes);
    }
    // A partly filled buffer returns STATUS_BUFFER_OVERFLOW, with the fixed fields complete and
    // the name and data cut at the buffer's end.
    return length < resultLength ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

// At most 32766 characters are counted, so MaximumLength, which is Length plus two, stays within a
// USHORT. A null source gives zero lengths and a null buffer. Buffer points at the caller's
// characters; nothing is copied.
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source) {
    if (destination == nullptr) {
        return;
    }
    // A counted string holds at most 0xFFFC bytes and its terminator.
    constexpr std::size_t kMaxChars = 0xFFFC / sizeof(WCHAR);
    std::size_t chars = 0;
    while (source != nullptr && chars < kMaxChars && source[chars] != 0) {
        ++chars;
    }
    destination->Length = static_cast<USHORT>(chars * sizeof(WCHAR));
    destination->MaximumLength =
        source == nullptr ? 0 : static_cast<USHORT>(destination->Length + sizeof(WCHAR));
    destination->Buffer = const_cast<WCHAR*>(source);
}

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType, ULONG desiredAccess,
                                 HANDLE* keyHandle) {
    if (keyHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *keyHandle = nullptr;
    if (deviceObject == nullptr || deviceObject->InstanceId.empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (devInstKeyType != PLUGPLAY_REGKEY_DRIVER && devInstKeyType != PLUGPLAY_REGKEY_DEVICE) {
        return STATUS_INVALID_PARAMETER;
    }
    // OpenFault is checked before any store is looked up or loaded.
    if (const NTSTATUS fault = kv::registry::faults::OpenFault(); !NT_SUCCESS(fault)) {
        return fault;
    }
    const std::string& instanceId = deviceObject->InstanceId;
    const auto fileName = kv::registry::StoreFileName(instanceId);
    if (!fileName) {
        return STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<DeviceStore> store;
    {
        LoadedStores& stores = Stores();
        std::lock_guard lock(stores.lock);
        // operator[] adds an empty entry the first time an instance is seen, and it is loaded
        // once. Later opens of either key kind for that instance share the same store.
        auto& loaded = stores.byInstance[instanceId];
        if (loaded == nullptr) {
            const std::filesystem::path directory = DirectoryInUse(stores);
            // An empty directory is passed on as an empty path, not as the bare file name.
            loaded = DeviceStore::Load(instanceId, directory.empty() ? directory : directory / *fileName);
        }
        store = loaded;
    }
    const KeyKind key = devInstKeyType == PLUGPLAY_REGKEY_DRIVER ? KeyKind::Driver : KeyKind::Device;
    *keyHandle = (new RegistryKey(std::move(store), key, desiredAccess))->AsHandle();
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, const UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS infoClass, PVOID keyValueInformation, ULONG length,
                         ULONG* resultLength) {
    RegistryKey* key = nullptr;
    if (const NTSTATUS status = KeyFromHandle(keyHandle, key); !NT_SUCCESS(status)) {
        return status;
    }
    std::u16string_view name;
    // A null output buffer is allowed only with length 0, so a caller can ask for the size first.
    if (resultLength == nullptr || !NameOf(valueName, name) ||
        (keyValueInformation == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (infoClass != KeyValueBasicInformation && infoClass != KeyValueFullInformation &&
        infoClass != KeyValuePartialInformation) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!key->Grants(KEY_QUERY_VALUE)) {
        return STATUS_ACCESS_DENIED;
    }
    if (const NTSTATUS fault = kv::registry::faults::QueryFault(name); !NT_SUCCESS(fault)) {
        return fault;
    }
    StoredValue value;
    // Lookup happens only after the handle, arguments, class, access and fault checks have passed.
    if (!key->Store().Get(key->Key(), name, value)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return FillValueInformation(value, infoClass, static_cast<UCHAR*>(keyValueInformation), length,
                                *resultLength);
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, const UNICODE_STRING* valueName, ULONG /*titleIndex*/, ULONG type,
                       const void* data, ULONG dataSize) {
    RegistryKey* key = nullptr;
    if (const NTSTATUS status = KeyFromHandle(keyHandle, key); !NT_SUCCESS(status)) {
        return status;
    }
    std::u16string_view name;
    // The name and the data size are checked here, before the store is touched; titleIndex is
    // ignored.
    if (!NameOf(valueName, name) || !kv::registry::IsStorableName(name) ||
        (data == nullptr && dataSize != 0) || dataSize > kv::registry::kMaxValueDataBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!key->Grants(KEY_SET_VALUE)) {
        return STATUS_ACCESS_DENIED;
    }
    if (const NTSTATUS fault = kv::registry::faults::SetFault(); !NT_SUCCESS(fault)) {
        return fault;
    }
    key->Store().Set(key->Key(), name, type, std::span(static_cast<const UCHAR*>(data), dataSize));
    return STATUS_SUCCESS;
}

NTSTATUS ZwFlushKey(HANDLE keyHandle) {
    RegistryKey* key = nullptr;
    if (const NTSTATUS status = KeyFromHandle(keyHandle, key); !NT_SUCCESS(status)) {
        return status;
    }
    // No access right is needed to flush.
    return key->Store().Flush();
}

namespace kv::registry {

// Only stores loaded after this call use the new directory; those already in byInstance stay as
// they are.
void SetStoreDirectory(std::filesystem::path directory) {
    std::lock_guard lock(Stores().lock);
    Stores().directory = std::move(directory);
}

std::filesystem::path StoreDirectory() {
    std::lock_guard lock(Stores().lock);
    return DirectoryInUse(Stores());
}

// Gives an empty path when the instance id has no file name or no directory is in use.
std::filesystem::path StoreFilePath(std::string_view instanceId) {
    const auto fileName = StoreFileName(instanceId);
    const std::filesystem::path directory = StoreDirectory();
    return !fileName || directory.empty() ? std::filesystem::path() : directory / *fileName;
}

// Returns an empty string for an instance that is not loaded. The store is copied out so LastError
// runs without the lock.
std::string StoreError(std::string_view instanceId) {
    std::shared_ptr<DeviceStore> store;
    {
        std::lock_guard lock(Stores().lock);
        const auto found = Stores().byInstance.find(std::string(instanceId));
        if (found == Stores().byInstance.end()) {
            return {};
        }
        store = found->second;
    }
    return store->LastError();
}

// The stores are copied out under the lock and flushed without it. Every store is flushed even
// after a failure, and the first failing status is returned.
NTSTATUS FlushAll() {
    std::vector<std::shared_ptr<DeviceStore>> loaded;
    {
        std::lock_guard lock(Stores().lock);
        for (const auto& [instanceId, store] : Stores().byInstance) {
            loaded.push_back(store);
        }
    }
    NTSTATUS first = STATUS_SUCCESS;
    for (const auto& store : loaded) {
        const NTSTATUS status = store->Flush();
        if (NT_SUCCESS(first) && !NT_SUCCESS(status)) {
            first = status;
        }
    }
    return first;
}

// Open handles keep their stores through their own references. The next open of an instance loads
// it again from its file.
void UnloadAll() {
    std::lock_guard lock(Stores().lock);
    Stores().byInstance.clear();
}

}  // namespace kv::registry
