// Shared fixture of the settings tests: a device context whose physical device object names a
// device instance, with the value store in a fresh directory, and direct access to that store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/ProcAmpDefaults.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFaults.h"
#include "platform/registry/RegistryHost.h"

namespace settings_test {

// A device context as the start leaves it before the load: device objects set, the
// processor-technology word at its start value.
struct TestDevice {
    explicit TestDevice(std::string instanceId) {
        pdo.InstanceId = std::move(instanceId);
        device = std::make_unique<CDevice>();
        device->m_pPhysicalDeviceObject = &pdo;
        device->CustomProcessorTechnologyProperty = PROCESSOR_TECHNOLOGY_DEFAULT;
    }
    CDevice* operator->() const { return device.get(); }
    CDevice* get() const { return device.get(); }

    DEVICE_OBJECT pdo{};
    std::unique_ptr<CDevice> device;
};

inline std::u16string Wide(std::string_view name) {
    return {name.begin(), name.end()};
}

class SettingsTest : public ::testing::Test {
  protected:
    static constexpr const char* kInstanceId = "USB\\VID_7E31&PID_6522\\0001";

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        kv::registry::faults::ClearAll();
        kv::registry::UnloadAll();
        kv::registry::SetStoreDirectory(m_directory);
        g_ProcAmpDefaults = kBuiltInProcAmpDefaults;
    }

    void TearDown() override {
        kv::registry::faults::ClearAll();
        kv::registry::UnloadAll();
        kv::registry::SetStoreDirectory({});
        g_ProcAmpDefaults = kBuiltInProcAmpDefaults;
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    // A new process: what the store holds from now on comes from its file.
    static void Restart() { kv::registry::UnloadAll(); }

    static NTSTATUS SetRaw(const TestDevice& device, std::string_view name, ULONG type, const void* data,
                           ULONG bytes) {
        HANDLE key = nullptr;
        NTSTATUS status = IoOpenDeviceRegistryKey(device.get()->m_pPhysicalDeviceObject,
                                                  PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        const std::u16string wide = Wide(name);
        const UNICODE_STRING unicodeName{static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                                         static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                                         const_cast<WCHAR*>(wide.data())};
        status = ZwSetValueKey(key, &unicodeName, 0, type, data, bytes);
        ZwFlushKey(key);
        ZwClose(key);
        return status;
    }

    // Writes a REG_DWORD as an installer would, before the device reads it.
    static void Put(const TestDevice& device, std::string_view name, ULONG value) {
        ASSERT_EQ(SetRaw(device, name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS) << name;
    }

    // The REG_DWORD under `name`, if the store holds one.
    static std::optional<ULONG> Stored(const TestDevice& device, std::string_view name) {
        HANDLE key = nullptr;
        if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device.get()->m_pPhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                                KEY_ALL_ACCESS, &key))) {
            return std::nullopt;
        }
        const std::u16string wide = Wide(name);
        const UNICODE_STRING unicodeName{static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                                         static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                                         const_cast<WCHAR*>(wide.data())};
        std::vector<UCHAR> buffer(256 + wide.size() * 2);
        ULONG returned = 0;
        const NTSTATUS status = ZwQueryValueKey(key, &unicodeName, KeyValueFullInformation, buffer.data(),
                                                static_cast<ULONG>(buffer.size()), &returned);
        ZwClose(key);
        if (!NT_SUCCESS(status)) {
            return std::nullopt;
        }
        KEY_VALUE_FULL_INFORMATION header;
        std::memcpy(&header, buffer.data(), offsetof(KEY_VALUE_FULL_INFORMATION, Name));
        if (header.Type != REG_DWORD || header.DataLength != sizeof(ULONG)) {
            return std::nullopt;
        }
        ULONG value = 0;
        std::memcpy(&value, buffer.data() + header.DataOffset, sizeof(value));
        return value;
    }

    std::filesystem::path m_directory;
};

}  // namespace settings_test
