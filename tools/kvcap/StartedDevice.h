// A device started through the loaded driver for one command, with its filters released and the
// device stopped and removed when the command is done.
#pragma once

#include <memory>
#include <string>

#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/DriverModule.h"

namespace kvcap {

class StartedDevice {
  public:
    // Loads the driver, opens the device of `options` and starts it; null with `error` set when
    // the device cannot even be added. A failed start still gives a device to report on.
    static std::unique_ptr<StartedDevice> Start(const GlobalOptions& options, std::string& error);
    ~StartedDevice();
    StartedDevice(const StartedDevice&) = delete;
    StartedDevice& operator=(const StartedDevice&) = delete;

    NTSTATUS StartStatus() const { return m_startStatus; }
    KSDEVICE* Device() { return m_session->Device(); }
    const DriverModule& Module() const { return m_module; }

  private:
    StartedDevice() = default;
    DriverModule m_module;
    std::unique_ptr<DeviceSession> m_session;
    NTSTATUS m_startStatus = STATUS_UNSUCCESSFUL;
};

}  // namespace kvcap
