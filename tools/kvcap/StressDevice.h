// The device a stress scenario drives: an emulated device bound to the loaded driver through the
// host, as the plug-and-play and power managers drive it (start, sleep and wake, surprise removal,
// remove), with the emulator's faults at hand. Applications' calls go through the client only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel/Io.h"
#include "tools/kvcap/DeviceSession.h"

namespace kvcap {

class StressDevice {
  public:
    // Creates the emulated device of `options` and starts it; null with `error` set on failure.
    static std::unique_ptr<StressDevice> Start(const GlobalOptions& options, std::string& error);
    // Removes the device if that has not been done.
    ~StressDevice();
    StressDevice(const StressDevice&) = delete;
    StressDevice& operator=(const StressDevice&) = delete;

    // The device leaves the bus: every transfer and request fails from now on.
    void Unplug();
    // Stop and Remove as after a surprise removal (or a normal one): open filters are closed.
    void Remove();
    void SetPower(DEVICE_POWER_STATE state);
    // A fault of the emulated device (as --emu-fault takes it); false with `error` when refused.
    bool InjectFault(const std::string& text, std::string& error);
    void ClearFaults();
    std::filesystem::path StoreFile() const;

  private:
    StressDevice();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a cycle must give back: pool blocks and bytes, threads and open file descriptors of this
// process, its resident memory and its heap in use.
struct StressFigures {
    std::size_t poolBlocks = 0;
    std::size_t poolBytes = 0;
    std::size_t threads = 0;
    std::size_t handles = 0;
    std::size_t rssKiB = 0;
    std::size_t heapKiB = 0;  // the C library's heap in use (RSS also counts freed pages it keeps)
};
StressFigures MeasureFigures();

// Whether the settings store file reads back complete (a clean parse with the driver key); why
// not in `problem`. A missing file is not readable.
bool StoreFileReadable(const std::filesystem::path& file, std::string& problem);

}  // namespace kvcap
