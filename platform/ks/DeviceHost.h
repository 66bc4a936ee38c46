// The kernel-streaming host's device manager: it binds a device instance (a physical device
// object) to the registered minidriver and delivers Add, Start, QueryCapabilities, Stop, Remove
// and SetPower in the platform's order, one callback at a time per device.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/ks/KsDevice.h"

namespace kv::ks {

// The device descriptor registered by KsInitializeDriver, or null before that.
const KSDEVICE_DESCRIPTOR* RegisteredDescriptor();
// Forgets the registration (host teardown, tests that load the driver again).
void ResetDriverRegistration();

// Runs `visit` on the device of every host not yet removed, in creation order. A host's removal
// waits until the visit is done, so a filter opened meanwhile is still closed by the removal.
void ForEachHostedDevice(const std::function<void(KSDEVICE* device)>& visit);

class DeviceHost {
  public:
    // Builds the functional device object over `physicalDeviceObject` and the KSDEVICE, and
    // calls Add. Null with `*status` set when there is no registered driver or Add fails.
    static std::unique_ptr<DeviceHost> Create(DEVICE_OBJECT* physicalDeviceObject, NTSTATUS* status);
    ~DeviceHost();
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // Start, then QueryCapabilities as the plug-and-play manager follows a start.
    NTSTATUS Start();
    void Stop();
    // Stops a started device first, then calls Remove; the host keeps no context afterwards.
    void Remove();
    // A device power transition; the driver sees (to, from).
    void SetPower(DEVICE_POWER_STATE to);

    KSDEVICE* Device() { return &m_device; }
    bool IsStarted() const { return m_started; }
    bool IsRemoved() const { return m_removed; }
    DEVICE_POWER_STATE PowerState() const { return m_device.DevicePowerState; }

  private:
    DeviceHost() = default;
    static void OnPowerRequest(DEVICE_OBJECT* physicalDeviceObject, DEVICE_POWER_STATE state, PVOID context);

    std::mutex m_callbacks;
    DEVICE_OBJECT m_functionalDeviceObject{};
    KSDEVICE m_device{};
    bool m_started = false;
    bool m_removed = false;
};

}  // namespace kv::ks
