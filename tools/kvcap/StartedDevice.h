// A device started through the loaded driver for one command, with its filters released and the
// device stopped and removed when the command is done.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ks/client/RemoteRequests.h"
#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

class StartedDevice {
  public:
    // Runs on the opened device before its start (settings --set stores its values there).
    using BeforeStart = std::function<Outcome(const DriverModule& module, DeviceSession& session)>;

    // Loads the driver, opens the device of `options` and starts it. Null with `failure` set when
    // the device cannot even be added, or when the driver serves no such model (a store file the
    // start created for it is removed again). A failed start still gives a device to report on.
    static std::unique_ptr<StartedDevice> Start(const GlobalOptions& options, Outcome& failure,
                                                const BeforeStart& beforeStart = {});
    // For a command that reaches the device only through the client calls: a running device host
    // that serves the device takes them (Device() is null then); without one the device starts
    // here. --embedded keeps it here, --host requires the host.
    static std::unique_ptr<StartedDevice> StartForClientCalls(const GlobalOptions& options, Outcome& failure);
    ~StartedDevice();
    StartedDevice(const StartedDevice&) = delete;
    StartedDevice& operator=(const StartedDevice&) = delete;

    NTSTATUS StartStatus() const { return m_startStatus; }
    // Success, or the failed start as the reason.
    Outcome StartOutcome() const;
    KSDEVICE* Device() { return m_session ? m_session->Device() : nullptr; }
    // Whether the device host serves the client calls of this command.
    bool ThroughHost() const { return m_host != nullptr; }
    const DriverModule& Module() const { return m_module; }
    // Releases the filters, stops and removes the device; a failure to write the USB trace.
    Outcome Close();

  private:
    StartedDevice() = default;
    DriverModule m_module;
    std::unique_ptr<DeviceSession> m_session;
    std::shared_ptr<kv::ks::client::RemoteRequests> m_host;
    NTSTATUS m_startStatus = STATUS_UNSUCCESSFUL;
    bool m_closed = false;
};

}  // namespace kvcap
