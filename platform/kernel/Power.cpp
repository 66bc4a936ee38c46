/*
 * Runs device power requests on one worker thread owned by a process-wide PowerManager.
 * PoRequestPowerIrp queues a request and starts the worker on first use. The worker takes requests
 * in order, looks up the handler registered for the device, and calls the handler and then the
 * completion outside the lock. One mutex and one condition variable guard the queue, the handler
 * map and the device being delivered, which lets Unregister and Drain wait for a delivery to end.
 */
#include "platform/kernel/Power.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct Request {
    DEVICE_OBJECT* device;
    UCHAR minorFunction;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
};

struct Registration {
    kv::power::Handler handler;
    PVOID context;
};

// Requested power IRPs are delivered on the power manager's own worker, never on the requester's
// thread, so that a driver may wait for its own request to complete.
class PowerManager {
  public:
    ~PowerManager() {
        {
            std::lock_guard lock(m_lock);
            // Set under the lock so the worker cannot miss the wake-up between testing its
            // predicate and waiting.
            m_quit = true;
            m_changed.notify_all();
        }
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    void Queue(const Request& request) {
        std::lock_guard lock(m_lock);
        m_queue.push_back(request);
        if (!m_worker.joinable()) {
            // Created lazily under the lock, so concurrent first requests start only one thread.
            m_worker = std::thread([this] { Run(); });
        }
        m_changed.notify_all();
    }

    void Register(DEVICE_OBJECT* device, Registration registration) {
        std::lock_guard lock(m_lock);
        m_handlers[device] = registration;
    }

    void Unregister(DEVICE_OBJECT* device) {
        std::unique_lock lock(m_lock);
        // A delivery in progress for this device must end before its stack goes away.
        m_changed.wait(lock, [&] { return m_delivering != device; });
        // After this, requests for the device dequeued later find no handler and complete with
        // STATUS_NO_SUCH_DEVICE.
        m_handlers.erase(device);
    }

    void Drain() {
        std::unique_lock lock(m_lock);
        // Both conditions are needed, because the queue is already empty while the worker is still
        // delivering the last request.
        m_changed.wait(lock, [&] { return m_queue.empty() && m_delivering == nullptr; });
    }

  private:
    void Run() {
        std::unique_lock lock(m_lock);
        while (true) {
            m_changed.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            // An empty queue is only possible here when m_quit is set, so requests still queued
            // are delivered before the worker returns.
            if (m_queue.empty()) {
                return;
            }
            const Request request = m_queue.front();
            m_queue.pop_front();
            auto found = m_handlers.find(request.device);
            const bool known = found != m_handlers.end();
            // Copied so the handler can still be called once the lock is released, even if the map
            // changes meanwhile.
            const Registration registration = known ? found->second : Registration{};
            m_delivering = request.device;
            // Unlocked during the calls so a handler or completion may queue or register. It must
            // not call Drain or UnregisterHandler for this device, because both wait for this
            // delivery to end.
            lock.unlock();
            // An unregistered device still gets its completion, with STATUS_NO_SUCH_DEVICE; a
            // registered one reports success whatever the handler did.
            IO_STATUS_BLOCK status{known ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE, 0};
            if (known && registration.handler != nullptr) {
                registration.handler(request.device, request.state.DeviceState, registration.context);
            }
            if (request.completion != nullptr) {
                request.completion(request.device, request.minorFunction, request.state, request.context,
                                   &status);
            }
            lock.lock();
            m_delivering = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Request> m_queue;
    std::map<DEVICE_OBJECT*, Registration> m_handlers;
    DEVICE_OBJECT* m_delivering = nullptr;
    bool m_quit = false;
    std::thread m_worker;
};

PowerManager& Manager() {
    static PowerManager manager;
    return manager;
}

}  // namespace

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, IRP** irp) {
    // Only IRP_MN_SET_POWER is accepted, and the state reaches the handler as a device power
    // state.
    if (deviceObject == nullptr || minorFunction != IRP_MN_SET_POWER) {
        return STATUS_INVALID_PARAMETER;
    }
    // No packet is built, so the out pointer is set to null.
    if (irp != nullptr) {
        *irp = nullptr;
    }
    Manager().Queue(Request{deviceObject, minorFunction, powerState, completion, context});
    return STATUS_PENDING;
}

namespace kv::power {

void RegisterHandler(DEVICE_OBJECT* physicalDeviceObject, Handler handler, PVOID context) {
    Manager().Register(physicalDeviceObject, Registration{handler, context});
}

void UnregisterHandler(DEVICE_OBJECT* physicalDeviceObject) {
    Manager().Unregister(physicalDeviceObject);
}

void Drain() {
    Manager().Drain();
}

}  // namespace kv::power
