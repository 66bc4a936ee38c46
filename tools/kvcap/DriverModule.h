// Loads the KV3817.X64 module and enters it through DriverEntry, as the platform loads a driver.
#pragma once

#include <string>

#include "driver/module/Diagnostics.h"
#include "platform/kernel/Io.h"

namespace kvcap {

class DriverModule {
  public:
    DriverModule() = default;
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;
    ~DriverModule();

    // Finds the module (KV3817_DRIVER if set, else beside this executable), loads it and calls its
    // entry. On failure `error` says why.
    bool Load(std::string& error);
    NTSTATUS EntryStatus() const { return m_entryStatus; }
    // The module's diagnostic view of a started device.
    NTSTATUS QueryDevice(KSDEVICE* device, KV_DEVICE_SNAPSHOT* snapshot, KV_SETTING_VISITOR visitor,
                         void* context) const;
    // One register access operation on a started device.
    NTSTATUS RegisterAccess(KSDEVICE* device, KV_REGISTER_ACCESS* access) const;

  private:
    void* m_handle = nullptr;
    DRIVER_OBJECT m_driverObject{};
    NTSTATUS m_entryStatus = STATUS_UNSUCCESSFUL;
    KV_QUERY_DEVICE m_queryDevice = nullptr;
    KV_REGISTER_ACCESS_ROUTINE m_registerAccess = nullptr;
};

}  // namespace kvcap
