// A started emulated device for tests that include the window headers (which the driver-side KS
// headers do not mix with): the driver loaded once, one device plugged and started.
#pragma once

#include <memory>
#include <string>

namespace page_test {

class StartedDevice {
  public:
    StartedDevice();
    ~StartedDevice();
    StartedDevice(const StartedDevice&) = delete;
    StartedDevice& operator=(const StartedDevice&) = delete;
    bool Started() const;
    // The interface path of the device's first filter.
    std::string FilterPath() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace page_test
