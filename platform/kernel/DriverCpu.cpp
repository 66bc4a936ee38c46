/*
 * Totals the CPU time spent on driver threads. A DriverThreadScope puts its thread's CPU clock in
 * a slot of the shared registry; when the scope ends, it adds the thread's total to `finished` and
 * frees the slot. DriverCallScope adds the time of a single call to the same total. DriverSeconds
 * sums `finished` and the clocks of live threads, so it also counts threads that are still
 * running.
 */
#include "platform/kernel/DriverCpu.h"

#include <pthread.h>
#include <time.h>

#include <mutex>
#include <vector>

namespace kv::cpu {
namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    // A clock that cannot be read counts as 0 seconds.
    if (clock_gettime(clock, &now) != 0) {
        return 0.0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Registry {
    std::mutex lock;
    double finished = 0.0;
    // Clocks of live driver threads; a free slot holds no clock.
    std::vector<clockid_t> live;
    // Runs parallel to live and is true where a slot holds a running thread's clock; the next
    // scope reuses the first free slot.
    std::vector<bool> used;
};

// Never destroyed: a system thread that is still ending while the process exits records its time
// after static destructors have run.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

double CurrentThreadSeconds() {
    return Seconds(CLOCK_THREAD_CPUTIME_ID);
}

double DriverSeconds() {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    double total = r.finished;
    for (std::size_t i = 0; i < r.live.size(); ++i) {
        if (r.used[i]) {
            total += Seconds(r.live[i]);
        }
    }
    return total;
}

DriverThreadScope::DriverThreadScope() : m_slot(-1) {
    clockid_t clock{};
    // Without a CPU clock, the slot stays -1 and the destructor records nothing.
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
        return;
    }
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    for (std::size_t i = 0; i < r.used.size(); ++i) {
        if (!r.used[i]) {
            r.live[i] = clock;
            r.used[i] = true;
            m_slot = static_cast<int>(i);
            return;
        }
    }
    r.live.push_back(clock);
    r.used.push_back(true);
    m_slot = static_cast<int>(r.live.size() - 1);
}

DriverThreadScope::~DriverThreadScope() {
    if (m_slot < 0) {
        return;
    }
    // This is the whole CPU time of the calling thread, so the scope must end on the thread that
    // created it.
    const double spent = CurrentThreadSeconds();
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.finished += spent;
    r.used[static_cast<std::size_t>(m_slot)] = false;
}

DriverCallScope::~DriverCallScope() {
    // Only the time since m_start is added, not the thread's whole CPU time.
    const double spent = CurrentThreadSeconds() - m_start;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.finished += spent;
}

}  // namespace kv::cpu
