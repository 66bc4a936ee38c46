// The processor time the driver's code takes on the platform's threads: its own system threads
// (stream threads, supervision) for their whole life, and its calls made on platform threads (the
// USB transfer completions, the pins' Process) for their duration. A capture reports it against
// the capture's platform time, so that a user sees what the driver costs.
#pragma once

namespace kv::cpu {

// Processor time of the calling thread, in seconds.
double CurrentThreadSeconds();

// Processor seconds of driver code so far: finished work plus the live threads' time up to now.
double DriverSeconds();

// For the life of a thread that runs only driver code.
class DriverThreadScope {
  public:
    DriverThreadScope();
    ~DriverThreadScope();
    DriverThreadScope(const DriverThreadScope&) = delete;
    DriverThreadScope& operator=(const DriverThreadScope&) = delete;

  private:
    int m_slot;
};

// Around one call into driver code on a thread that also runs other work.
class DriverCallScope {
  public:
    DriverCallScope() : m_start(CurrentThreadSeconds()) {}
    ~DriverCallScope();
    DriverCallScope(const DriverCallScope&) = delete;
    DriverCallScope& operator=(const DriverCallScope&) = delete;

  private:
    double m_start;
};

}  // namespace kv::cpu
