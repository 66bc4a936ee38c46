/*
 * Takes four readings at Start: process CPU time, the driver's CPU seconds, the platform clock in
 * 100-ns units and the monotonic wall clock. Stop turns them into spans, and Report derives the
 * driver's share of both the platform span and the wall span. The figures mean something only when
 * Stop follows Start.
 */
#include "tools/kvcap/CaptureCost.h"

#include <time.h>

#include <cstdio>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DriverCpu.h"

namespace kvcap {
namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // Whole seconds plus nanoseconds: 3 s and 250000000 ns give 3.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double ProcessSeconds() {
    return Seconds(CLOCK_PROCESS_CPUTIME_ID);
}
double WallSeconds() {
    return Seconds(CLOCK_MONOTONIC);
}

}  // namespace

void CaptureCost::Start() {
    m_processStart = ProcessSeconds();
    m_driverStart = kv::cpu::DriverSeconds();
    m_platformStart = kv::clock::Now100ns();
    m_wallStart = WallSeconds();
}

void CaptureCost::Stop() {
    m_processSeconds = ProcessSeconds() - m_processStart;
    m_driverSeconds = kv::cpu::DriverSeconds() - m_driverStart;
    m_platformSeconds = static_cast<double>(kv::clock::Now100ns() - m_platformStart) / 1e7;
    m_wallSeconds = WallSeconds() - m_wallStart;
}

void CaptureCost::Report(Json& out, std::string& text) const {
    // A zero span gives 0 instead of a division by zero; 0.5 driver seconds over 10 platform
    // seconds gives 5 %.
    const double percent = m_platformSeconds > 0 ? 100.0 * m_driverSeconds / m_platformSeconds : 0.0;
    out["cpu_seconds"] = m_processSeconds;
    out["driver_cpu_seconds"] = m_driverSeconds;
    out["driver_cpu_percent"] = percent;
    out["driver_cpu_percent_of_wall"] = m_wallSeconds > 0 ? 100.0 * m_driverSeconds / m_wallSeconds : 0.0;
    char line[200];
    std::snprintf(line, sizeof(line),
                  "cpu: %.3f s in the process, driver %.3f s = %.2f %% of %.1f s captured (%.1f s wall)",
                  m_processSeconds, m_driverSeconds, percent, m_platformSeconds, m_wallSeconds);
    if (!text.empty()) {
        text += '\n';
    }
    text += line;
}

}  // namespace kvcap
