// One device instance as the tool drives it: the device behind it (emulated by default), its
// physical device object, and the host that binds it to the loaded driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/DeviceHost.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

struct GlobalOptions {
    std::string device = "emu:7E31:6522";
    std::string registry;  // empty: the store's default directory
    double speed = 1.0;
    bool debug = false;
    std::string traceUsb;
    std::vector<std::string> emuFaults;
    std::string emuEeprom;                   // EEPROM image of the emulated board (256 bytes)
    std::vector<std::string> emuGpioInputs;  // PORT=VALUE levels on the board's GPIO lines
    std::vector<std::string> emuInputs;      // N=PATTERN or N=none: the signal at video input N
    std::string emuStandard;                 // the signal's line standard, e.g. NTSC-M or PAL-B
    std::string emuMacrovision;              // Macrovision type 0-3 of the signal
    std::string emuCgms;                     // CGMS-A copy bits of the signal, 0 or 1
    std::optional<std::string> emuCaptions;  // closed-caption text of VBI line 21
    std::int32_t emuAudioPpm = 0;            // drift of the device's audio clock against its video
    bool json = false;
    bool embedded = false;  // the driver runs in this process even when a device host runs
    bool host = false;      // the device host must serve the device
};

class DeviceSession {
  public:
    // Creates the device named by `options.device`; null with `failure` set when it cannot.
    static std::unique_ptr<DeviceSession> Open(const GlobalOptions& options, Outcome& failure);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    DEVICE_OBJECT* PhysicalDevice() const;
    // The settings store file of this device instance; empty when the store keeps none.
    std::filesystem::path StoreFile() const;
    // Add and Start through the host; the start status is the driver's.
    NTSTATUS AddAndStart(std::string& error);
    KSDEVICE* Device();
    void StopAndRemove();
    // Whether every line of the --trace-usb file was written; call after StopAndRemove.
    Outcome TraceOutcome() const;

  private:
    DeviceSession() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kvcap
