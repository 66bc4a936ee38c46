// An emulated device started through the USB stack and the kernel-streaming host, with its video
// capture filter opened through the client calls an application makes; property requests go the
// whole way: client handle, the host's property dispatch, the driver's custom set.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "include/kv3817/CustomPropertySet.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "tests/driver/device_fixture.h"

namespace properties_test {

using kv::ks::client::KsHandle;

struct Reply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<UCHAR> bytes;

    ULONG Word(size_t index = 0) const {
        ULONG value = 0;
        if ((index + 1) * 4 <= bytes.size()) {
            std::memcpy(&value, bytes.data() + 4 * index, 4);
        }
        return value;
    }
};

inline std::vector<UCHAR> Words(std::initializer_list<ULONG> words) {
    std::vector<UCHAR> bytes(words.size() * 4);
    size_t at = 0;
    for (ULONG word : words) {
        std::memcpy(bytes.data() + at, &word, 4);
        at += 4;
    }
    return bytes;
}

// Sends one request on a filter handle.
inline Reply Request(KsHandle filter, ULONG id, ULONG flags, std::vector<UCHAR> value,
                     const GUID& set = CUSTOM_PROPSETID) {
    const KSPROPERTY property{set, id, flags};
    Reply reply;
    reply.bytes = std::move(value);
    reply.status =
        kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &property, sizeof(property),
                                                   reply.bytes.empty() ? nullptr : reply.bytes.data(),
                                                   static_cast<ULONG>(reply.bytes.size()), &reply.returned);
    return reply;
}

class PropertyTest : public driver_test::DriverTest {
  protected:
    void TearDown() override {
        CloseFilters();
        if (m_device) {
            m_device->host->Stop();
            m_device->host->Remove();
            m_device.reset();
        }
        driver_test::DriverTest::TearDown();
    }

    // Plugs and starts a device of `config`, then opens its first video capture filter.
    void Start(kv::emu::DeviceConfig config) {
        m_device = std::make_unique<driver_test::PluggedDevice>(config);
        ASSERT_EQ(m_device->host->Start(), STATUS_SUCCESS);
        m_filter = Open(KSCATEGORY_VIDEO);
        ASSERT_NE(m_filter, kv::ks::client::kInvalidKsHandle);
    }
    void Start(USHORT vid, USHORT pid) { Start(driver_test::Model(vid, pid)); }

    // Opens the first filter of `category` on the device; 0 when there is none.
    KsHandle Open(const GUID& category) {
        for (const auto& filter : kv::ks::client::EnumerateFilters(&category)) {
            KsHandle handle = kv::ks::client::kInvalidKsHandle;
            if (kv::ks::client::OpenFilter(filter.Path, &handle) == STATUS_SUCCESS) {
                m_open.push_back(handle);
                return handle;
            }
        }
        return kv::ks::client::kInvalidKsHandle;
    }

    // Opens the last filter of `category`: after a restart, the one the new start created.
    KsHandle OpenLast(const GUID& category) {
        const auto filters = kv::ks::client::EnumerateFilters(&category);
        KsHandle handle = kv::ks::client::kInvalidKsHandle;
        if (!filters.empty() && kv::ks::client::OpenFilter(filters.back().Path, &handle) == STATUS_SUCCESS) {
            m_open.push_back(handle);
        }
        return handle;
    }

    void CloseFilters() {
        for (KsHandle handle : m_open) {
            kv::ks::client::CloseHandle(handle);
        }
        m_open.clear();
        m_filter = kv::ks::client::kInvalidKsHandle;
    }

    // Stops and starts the device again (its settings go through the store), reopening the filter.
    void Restart() {
        CloseFilters();
        m_device->host->Stop();
        ASSERT_EQ(m_device->host->Start(), STATUS_SUCCESS);
        m_filter = Open(KSCATEGORY_VIDEO);
    }

    Reply Get(ULONG id, ULONG size = 4) {
        return Request(m_filter, id, KSPROPERTY_TYPE_GET, std::vector<UCHAR>(size));
    }
    Reply Set(ULONG id, std::vector<UCHAR> value) {
        return Request(m_filter, id, KSPROPERTY_TYPE_SET, std::move(value));
    }
    Reply Set(ULONG id, ULONG value) { return Set(id, Words({value})); }
    ULONG GetWord(ULONG id) {
        const Reply reply = Get(id);
        EXPECT_EQ(reply.status, STATUS_SUCCESS) << "item " << id;
        return reply.Word();
    }
    void SetWord(ULONG id, ULONG value) { EXPECT_EQ(Set(id, value).status, STATUS_SUCCESS) << "item " << id; }

    CDevice* Context() { return m_device->Context(); }

    // Writes a REG_DWORD under the device's driver key, as a setup tool would before a start.
    void StoreSetting(const std::string& name, ULONG value) {
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(m_device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                  STATUS_SUCCESS);
        std::u16string wide(name.begin(), name.end());
        UNICODE_STRING unicodeName;
        RtlInitUnicodeString(&unicodeName, wide.c_str());
        EXPECT_EQ(ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
        ZwClose(key);
    }

    std::unique_ptr<driver_test::PluggedDevice> m_device;
    KsHandle m_filter = kv::ks::client::kInvalidKsHandle;
    std::vector<KsHandle> m_open;
};

inline kv::emu::DeviceConfig Variant(USHORT vid, USHORT pid, USHORT release, UCHAR manufacturer,
                                     UCHAR product) {
    kv::emu::DeviceConfig config = driver_test::Model(vid, pid);
    config.bcdDevice = release;
    config.iManufacturer = manufacturer;
    config.iProduct = product;
    return config;
}

}  // namespace properties_test
