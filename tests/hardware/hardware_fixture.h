// Shared fixture of the hardware tests: an emulated device of a model started through the real
// driver (tests/driver/device_fixture.h), with helpers that read the bridge and chip writes out
// of the device's control trace, run supervision passes while holding the supervision lock, and
// store settings before a start.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/SharedFields.h"
#include "driver/hardware/Supervision.h"
#include "emulator/ControlTrace.h"
#include "emulator/board/Signal.h"
#include "platform/registry/Registry.h"
#include "tests/driver/device_fixture.h"

namespace hardware_test {

using driver_test::Model;
using driver_test::PluggedDevice;

struct RegWrite {
    unsigned reg;
    unsigned value;
    bool operator==(const RegWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RegWrite& write) {
    char text[32];
    std::snprintf(text, sizeof(text), "%03X=%02X", write.reg, write.value);
    return out << text;
}

inline bool IsRegisterWrite(const kv::emu::ControlRecord& record) {
    return record.setup.requestType == 0x40 && record.setup.request == 0x01;
}

inline bool IsRegisterRead(const kv::emu::ControlRecord& record) {
    return record.setup.requestType == 0xC0 && record.setup.request == 0x00;
}

// Registers of the bridge's I2C master that every chip transaction writes.
inline bool IsI2cTraffic(unsigned reg) {
    return reg == 0x200 || reg == 0x201 || (reg >= 0x203 && reg <= 0x209) || reg == 0x2FF;
}

// The bridge register writes of `records` in order, without the I2C master's transaction traffic.
inline std::vector<RegWrite> BridgeWrites(const std::vector<kv::emu::ControlRecord>& records) {
    std::vector<RegWrite> writes;
    for (const auto& record : records) {
        if (IsRegisterWrite(record) && !IsI2cTraffic(record.setup.index)) {
            writes.push_back({record.setup.index, record.setup.value & 0xFFu});
        }
    }
    return writes;
}

// Single-register I2C writes (slave, sub-address, data, command 0x05) to `slave`, in order; with
// `positions`, the index of each one's command in `records`.
inline std::vector<RegWrite> ChipWrites(const std::vector<kv::emu::ControlRecord>& records, unsigned slave,
                                        std::vector<std::size_t>* positions = nullptr) {
    std::vector<RegWrite> writes;
    unsigned currentSlave = 0;
    unsigned subAddress = 0;
    unsigned data = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        if (!IsRegisterWrite(record)) {
            continue;
        }
        const unsigned value = record.setup.value & 0xFFu;
        switch (record.setup.index) {
            case 0x203:
                currentSlave = value;
                break;
            case 0x204:
                subAddress = value;
                break;
            case 0x205:
                data = value;
                break;
            case 0x200:
                if (value == 0x05 && currentSlave == slave) {
                    writes.push_back({subAddress, data});
                    if (positions != nullptr) {
                        positions->push_back(i);
                    }
                }
                break;
            default:
                break;
        }
    }
    return writes;
}

// Holds the supervision lock (the thread stopped) for deterministic passes run by the test.
class SupervisionHeld {
  public:
    explicit SupervisionHeld(CDevice* pDevice) : m_pDevice(pDevice) { StopSupervision(pDevice); }
    ~SupervisionHeld() { StartSupervision(m_pDevice); }
    SupervisionHeld(const SupervisionHeld&) = delete;
    SupervisionHeld& operator=(const SupervisionHeld&) = delete;

  private:
    CDevice* m_pDevice;
};

// Waits for a condition that another thread brings about; false if it never comes.
inline bool Eventually(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class HardwareTest : public driver_test::DriverTest {
  protected:
    void TearDown() override {
        m_device.reset();
        driver_test::DriverTest::TearDown();
    }

    // Plugs a device of the model with the default board and signal; not started yet.
    PluggedDevice& Plug(USHORT productId, USHORT vendorId = 0x7E31) {
        m_device = std::make_unique<PluggedDevice>(Model(vendorId, productId));
        return *m_device;
    }

    // Plugs and starts; the trace then holds the start-up.
    CDevice* Start(USHORT productId, USHORT vendorId = 0x7E31) {
        Plug(productId, vendorId);
        EXPECT_EQ(m_device->host->Start(), STATUS_SUCCESS);
        return m_device->Context();
    }

    // A DWORD in the device's store, as an installer or an earlier session left it.
    void Store(const std::string& name, ULONG value) {
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(m_device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                  STATUS_SUCCESS);
        std::u16string wide(name.begin(), name.end());
        UNICODE_STRING unicodeName;
        RtlInitUnicodeString(&unicodeName, wide.c_str());
        EXPECT_EQ(ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
        ZwClose(key);
    }

    kv::emu::Board& Board() { return *m_device->board; }
    kv::emu::InputSignal& Signal() { return *m_device->board->Signal(); }
    std::vector<kv::emu::ControlRecord> Trace() { return m_device->usb->Trace().Records(); }
    void ClearTrace() { m_device->usb->Trace().Clear(); }
    unsigned Decoder(std::uint8_t reg) { return Board().DecoderRegister(reg).value_or(0x100); }

    std::unique_ptr<PluggedDevice> m_device;
};

}  // namespace hardware_test
