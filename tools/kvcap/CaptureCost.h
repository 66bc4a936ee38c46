// What a capture costs the machine: the process's processor time and the driver's share of it
// (its stream threads and its calls on the USB completion and pin processing threads) as a
// percentage of the capture's platform time (and of its wall time, which differs when the platform
// clock is sped up).
#pragma once

#include <string>

#include "tools/kvcap/Outcome.h"

namespace kvcap {

class CaptureCost {
  public:
    // Marks the start of the capture.
    void Start();
    // Marks its end; the figures cover Start to Stop.
    void Stop();
    // Adds cpu_seconds and driver_cpu_percent to the summary and a line to its text.
    void Report(Json& out, std::string& text) const;

  private:
    double m_processStart = 0;
    double m_driverStart = 0;
    long long m_platformStart = 0;
    double m_wallStart = 0;
    double m_wallSeconds = 0;
    double m_processSeconds = 0;
    double m_driverSeconds = 0;
    double m_platformSeconds = 0;
};

}  // namespace kvcap
