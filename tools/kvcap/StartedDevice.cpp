#include "tools/kvcap/StartedDevice.h"

#include "platform/ks/FilterHost.h"

namespace kvcap {

std::unique_ptr<StartedDevice> StartedDevice::Start(const GlobalOptions& options, std::string& error) {
    std::unique_ptr<StartedDevice> started(new StartedDevice);
    if (!started->m_module.Load(error)) {
        return nullptr;
    }
    started->m_session = DeviceSession::Open(options, error);
    if (!started->m_session) {
        return nullptr;
    }
    started->m_startStatus = started->m_session->AddAndStart(error);
    if (started->m_session->Device() == nullptr) {
        return nullptr;
    }
    return started;
}

StartedDevice::~StartedDevice() {
    if (m_session) {
        // Filters close (and save the settings) while the driver still has the device.
        kv::ks::ReleaseDeviceFilters(m_session->Device());
        m_session->StopAndRemove();
    }
}

}  // namespace kvcap
