/*
 * Keeps one process-wide platform clock in 100 ns units that runs at a speed factor, and turns
 * platform durations into real ones for sleeping. Every reader and SetSpeed share one state
 * guarded by a lock and created on first use.
 */
#include "platform/kernel/Clock.h"

#include <mutex>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

// The platform time is piecewise linear in real time: a speed change starts a new piece, so time
// never jumps backwards when a test changes the speed.
struct ClockState {
    std::mutex lock;
    Steady::time_point realBase = Steady::now();
    LONGLONG platformBase = 0;
    double speed = 1.0;
};

ClockState& State() {
    static ClockState state;
    return state;
}

// Scales real nanoseconds by the speed and divides by 100. At speed 100, 10 ms of real time gives
// 10,000,000 ns * 100 / 100 = 10,000,000 units, which is one platform second. The caller holds the
// lock.
LONGLONG NowLocked(const ClockState& state) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - state.realBase);
    return state.platformBase +
           static_cast<LONGLONG>(static_cast<double>(elapsed.count()) * state.speed / 100.0);
}

}  // namespace

namespace kv::clock {

LONGLONG Now100ns() {
    auto& state = State();
    std::lock_guard lock(state.lock);
    return NowLocked(state);
}

void SetSpeed(double factor) {
    // Written this way so that NaN is refused as well as zero and negative factors.
    if (!(factor > 0.0)) {
        return;
    }
    auto& state = State();
    std::lock_guard lock(state.lock);
    // The clock is rebased to the current platform time before the speed changes, so it continues
    // from where it was.
    state.platformBase = NowLocked(state);
    state.realBase = Steady::now();
    state.speed = factor;
}

double Speed() {
    auto& state = State();
    std::lock_guard lock(state.lock);
    return state.speed;
}

std::chrono::nanoseconds ToReal(LONGLONG units100ns) {
    if (units100ns <= 0) {
        return std::chrono::nanoseconds(0);
    }
    // The inverse of NowLocked: a 5 s time-out (50,000,000 units) at speed 100 sleeps 50 ms.
    const double nanoseconds = static_cast<double>(units100ns) * 100.0 / Speed();
    return std::chrono::nanoseconds(static_cast<LONGLONG>(nanoseconds));
}

void Sleep100ns(LONGLONG units100ns) {
    std::this_thread::sleep_for(ToReal(units100ns));
}

}  // namespace kv::clock

LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency) {
    if (frequency != nullptr) {
        // A frequency of 10,000,000 per second matches the 100 ns unit of the returned count.
        frequency->QuadPart = 10'000'000;
    }
    LARGE_INTEGER now;
    now.QuadPart = kv::clock::Now100ns();
    return now;
}

void KeQuerySystemTime(LARGE_INTEGER* currentTime) {
    if (currentTime != nullptr) {
        currentTime->QuadPart = kv::clock::Now100ns();
    }
}
