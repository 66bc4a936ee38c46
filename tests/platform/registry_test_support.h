// Shared fixture of the value store tests: a fresh store directory per test, a device object, and
// the small calls the driver makes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFaults.h"
#include "platform/registry/RegistryHost.h"

namespace kv::registry::test {

// Backslash-separated instance id of the fixture's device.
inline const std::string kInstanceId = "USB\\VID_7E31&PID_6522\\0001";

// Both lengths are byte counts, two per unit, with no terminator counted; the struct borrows the
// view's storage, so it is valid only while that text lives.
inline UNICODE_STRING Name(std::u16string_view name) {
    return UNICODE_STRING{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                          static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<WCHAR*>(name.data())};
}

// Binary mode keeps CR LF pairs and byte-order marks exactly as on disk.
inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sorted, so comparisons do not depend on the order the directory lists its entries.
inline std::vector<std::string> FileNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts '\n' characters, so a last line without a newline is not counted.
inline std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory, so each test
        // starts empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        // Failures and loaded stores from an earlier test are cleared before the store is pointed
        // at the new directory.
        faults::ClearAll();
        UnloadAll();
        SetStoreDirectory(m_directory);
        m_device.InstanceId = kInstanceId;
    }

    void TearDown() override {
        faults::ClearAll();
        // Stores are unloaded before their directory is removed; the error_code overload keeps a
        // failed removal from throwing.
        UnloadAll();
        SetStoreDirectory({});
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    // A new process: the stores are read from their files again.
    static void Restart() { UnloadAll(); }

    std::filesystem::path StoreFile() const { return StoreFilePath(m_device.InstanceId); }
    // What a store directory holds after saves: the store file and the lock file beside it.
    std::vector<std::string> StoreFileAndLock() const {
        return {StoreFile().filename().string(), StoreFile().filename().string() + ".lock"};
    }

    // Uses EXPECT rather than ASSERT: a failed open is recorded and a null handle comes back.
    HANDLE Open(ULONG keyType = PLUGPLAY_REGKEY_DRIVER, ULONG access = KEY_ALL_ACCESS) {
        HANDLE key = nullptr;
        EXPECT_EQ(IoOpenDeviceRegistryKey(&m_device, keyType, access, &key), STATUS_SUCCESS);
        return key;
    }

    static NTSTATUS SetDword(HANDLE key, std::u16string_view name, ULONG value) {
        const UNICODE_STRING unicodeName = Name(name);
        return ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &value, sizeof value);
    }

    // The way the driver reads a value: full information, 4 bytes from the data offset.
    static std::optional<ULONG> QueryDword(HANDLE key, std::u16string_view name) {
        const UNICODE_STRING unicodeName = Name(name);
        // Sized from the name: for the one-unit name "V" that is 4 + 4 + 24 = 32 bytes; any
        // failing status, including a buffer that is too small, gives nullopt.
        std::vector<UCHAR> buffer(4 + 2 * (name.size() + 1) + 24);
        ULONG resultLength = 0;
        if (ZwQueryValueKey(key, &unicodeName, KeyValueFullInformation, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &resultLength) != STATUS_SUCCESS) {
            return std::nullopt;
        }
        KEY_VALUE_FULL_INFORMATION header;
        // Copies only the fixed part before Name to read DataOffset.
        std::memcpy(&header, buffer.data(), offsetof(KEY_VALUE_FULL_INFORMATION, Name));
        ULONG value = 0;
        // Reads four bytes at DataOffset whatever the value's type or length.
        std::memcpy(&value, buffer.data() + header.DataOffset, sizeof value);
        return value;
    }

    // One value written the way the driver writes: open, set, close.
    void WriteDword(std::u16string_view name, ULONG value) {
        HANDLE key = Open();
        EXPECT_EQ(SetDword(key, name, value), STATUS_SUCCESS);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    }

    std::optional<ULONG> ReadDword(std::u16string_view name) {
        HANDLE key = Open();
        const auto value = QueryDword(key, name);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        return value;
    }

    // Saves through a handle opened just for it and closes that handle even when the save fails,
    // returning the save's status.
    NTSTATUS Flush() {
        HANDLE key = Open();
        const NTSTATUS status = ZwFlushKey(key);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        return status;
    }

    std::filesystem::path m_directory;
    DEVICE_OBJECT m_device{};
};

}  // namespace kv::registry::test
