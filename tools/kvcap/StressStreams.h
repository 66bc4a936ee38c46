// The pins a stress scenario runs, as an application runs them through the client calls: created
// on the device's filters with negotiated formats, walked through their states, their buffers read
// on a thread per pin, and stopped and closed (pins before filters).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/kvcap/CaptureCommand.h"

namespace kvcap {

// The negotiated formats of pin kinds (video, vbi, audio) on the hosted device.
Outcome PrepareStressFormats(const std::vector<std::string>& kinds, std::vector<CapturePin>& formats);

class StressPins {
  public:
    explicit StressPins(const std::vector<CapturePin>& formats);
    ~StressPins() { Close(); }
    StressPins(const StressPins&) = delete;
    StressPins& operator=(const StressPins&) = delete;

    // Opens the filters and creates every pin (in STOP).
    Outcome Open();
    std::size_t Count() const { return m_pins.size(); }
    const std::string& Kind(std::size_t pin) const { return m_pins[pin].kind; }
    // Sets one pin's state; the first state past STOP starts the reading of its buffers.
    NTSTATUS SetState(std::size_t pin, KSSTATE state);
    // Every pin to RUN; the first failure.
    NTSTATUS RunAll();
    // Buffers with data delivered so far, over every pin.
    std::uint64_t Delivered() const;
    // Stops the reading, stops and closes the pins, then the filters. Handles the host has
    // already closed (a removed device) are only forgotten.
    void Close();

  private:
    void StartReading(CapturePin& pin);

    std::vector<CapturePin> m_pins;
    std::map<std::string, kv::ks::client::KsHandle> m_filters;
};

}  // namespace kvcap
