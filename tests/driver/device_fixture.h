// Shared fixture of the driver tests: the driver loaded once, and emulated devices plugged in
// through the real USB stack and the kernel-streaming host, with the settings store in a fresh
// directory and the platform clock sped up.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "driver/core/Device.h"
#include "driver/lifecycle/DriverEntry.h"
#include "emulator/DeviceConfig.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/DeviceHost.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace driver_test {

// One device instance: the emulated device, its physical device object and the host binding.
class PluggedDevice {
  public:
    explicit PluggedDevice(kv::emu::DeviceConfig config) {
        usb = std::make_shared<kv::emu::UsbDevice>(config);
        board = kv::emu::AttachBoard(*usb);
        char id[96];
        std::snprintf(id, sizeof(id), "USB\\VID_%04X&PID_%04X\\%s", config.vendorId, config.productId,
                      std::string(config.serialNumber.begin(), config.serialNumber.end()).c_str());
        pdo = kv::usb::CreatePhysicalDeviceObject(std::make_shared<kv::usb::EmulatedBackend>(usb), id);
        NTSTATUS status = STATUS_SUCCESS;
        host = kv::ks::DeviceHost::Create(pdo, &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
    ~PluggedDevice() {
        host.reset();
        kv::usb::DeletePhysicalDeviceObject(pdo);
    }
    PluggedDevice(const PluggedDevice&) = delete;
    PluggedDevice& operator=(const PluggedDevice&) = delete;

    CDevice* Context() const { return static_cast<CDevice*>(host->Device()->Context); }

    // A value of the device's store as it is now, or nothing when absent.
    std::optional<ULONG> Stored(const std::string& name) const {
        HANDLE key = nullptr;
        if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key))) {
            return std::nullopt;
        }
        std::u16string wide(name.begin(), name.end());
        UNICODE_STRING unicodeName;
        RtlInitUnicodeString(&unicodeName, wide.c_str());
        alignas(8) unsigned char buffer[512];
        ULONG length = 0;
        const NTSTATUS status =
            ZwQueryValueKey(key, &unicodeName, KeyValueFullInformation, buffer, sizeof(buffer), &length);
        ZwClose(key);
        if (!NT_SUCCESS(status)) {
            return std::nullopt;
        }
        const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer);
        ULONG value = 0;
        std::memcpy(&value, buffer + info->DataOffset, sizeof(value));
        return value;
    }

    std::shared_ptr<kv::emu::UsbDevice> usb;
    // The board behind the bridge, as the model carries it.
    std::shared_ptr<kv::emu::Board> board;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<kv::ks::DeviceHost> host;
};

inline kv::emu::DeviceConfig Model(USHORT vid, USHORT pid, const char16_t* serial = u"0001") {
    kv::emu::DeviceConfig config;
    config.vendorId = vid;
    config.productId = pid;
    config.serialNumber = serial;
    return config;
}

class DriverTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static DRIVER_OBJECT driverObject{};
        ASSERT_EQ(DriverEntry(&driverObject, nullptr), STATUS_SUCCESS);
    }

    void SetUp() override {
        kv::clock::SetSpeed(200.0);
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-driver-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        kv::registry::UnloadAll();
        kv::registry::SetStoreDirectory(m_directory);
        m_contextBlocks = kv::pool::OutstandingBlocks(DEVICE_POOL_TAG);
        m_driverBlocks = kv::pool::OutstandingBlocks(DRIVER_POOL_TAG);
    }

    void TearDown() override {
        // Every device of a test is removed by now: the driver's pool must be back where it was.
        EXPECT_EQ(kv::pool::OutstandingBlocks(DEVICE_POOL_TAG), m_contextBlocks);
        EXPECT_EQ(kv::pool::OutstandingBlocks(DRIVER_POOL_TAG), m_driverBlocks);
        kv::registry::UnloadAll();
        kv::registry::SetStoreDirectory({});
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        kv::clock::SetSpeed(1.0);
    }

    std::filesystem::path m_directory;
    SIZE_T m_contextBlocks = 0;
    SIZE_T m_driverBlocks = 0;
};

}  // namespace driver_test
