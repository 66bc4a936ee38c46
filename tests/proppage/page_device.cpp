/*
 * Gives tests a started emulated device behind a private Impl, so callers never include the
 * driver-side headers. The driver is loaded once per process. Each instance plugs in one 7E31:6522
 * model and starts it, and the destructor stops and removes it. FilterPath returns the first
 * filter that the ks client enumerates, or an empty string when there is none.
 */
#include "tests/proppage/page_device.h"

#include "platform/ks/client/KsClient.h"
#include "tests/driver/device_fixture.h"

namespace page_test {

struct StartedDevice::Impl {
    std::unique_ptr<driver_test::PluggedDevice> device;
    bool started = false;
};

StartedDevice::StartedDevice() : m_impl(std::make_unique<Impl>()) {
    // The static lambda runs DriverEntry only on the first construction. If that load fails, every
    // later instance returns at once with no device and Started() stays false.
    static const bool loaded = [] {
        static DRIVER_OBJECT driverObject{};
        return DriverEntry(&driverObject, nullptr) == STATUS_SUCCESS;
    }();
    if (!loaded) {
        return;
    }
    m_impl->device = std::make_unique<driver_test::PluggedDevice>(driver_test::Model(0x7E31, 0x6522));
    m_impl->started = m_impl->device->host->Start() == STATUS_SUCCESS;
}

StartedDevice::~StartedDevice() {
    if (m_impl->device) {
        m_impl->device->host->Stop();
        m_impl->device->host->Remove();
    }
}

bool StartedDevice::Started() const {
    return m_impl->started;
}

std::string StartedDevice::FilterPath() const {
    const auto filters = kv::ks::client::EnumerateFilters();
    return filters.empty() ? std::string() : filters.front().Path;
}

}  // namespace page_test
