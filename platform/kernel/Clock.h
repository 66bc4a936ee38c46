// The one clock of the system. Every delay, time-out and time stamp goes through it; it runs at a
// speed factor so that tests can spend a 5 s time-out in milliseconds while keeping its meaning.
#pragma once

#include <chrono>

#include "platform/kernel/NtTypes.h"

namespace kv::clock {

// Platform time in 100 ns units since the clock started (scaled by the speed factor).
LONGLONG Now100ns();
// Speed factor: 1 = real time, 100 = a platform second passes in 10 ms. Must be positive.
void SetSpeed(double factor);
double Speed();
// The real duration that a platform duration of `units100ns` takes at the current speed.
std::chrono::nanoseconds ToReal(LONGLONG units100ns);
// Sleeps the calling thread for a platform duration.
void Sleep100ns(LONGLONG units100ns);

}  // namespace kv::clock

// Platform names for the same clock.
LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency);
void KeQuerySystemTime(LARGE_INTEGER* currentTime);
