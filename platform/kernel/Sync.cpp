/*
 * Emulates kernel dispatcher objects, locks and interlocked operations with standard C++
 * primitives. Each event, semaphore or thread object starts with a header holding a mutex, a
 * condition variable and a signal state. Setters change the state under that mutex and wake all
 * waiters, and KeWaitForSingleObject sleeps on the header until TryConsume accepts the state. Fast
 * mutexes raise IRQL to APC_LEVEL around a std::mutex, and spin locks raise it to DISPATCH_LEVEL
 * around an atomic flag. The interlocked calls apply std::atomic_ref to plain LONGs.
 */
#include "platform/kernel/Sync.h"

#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"

namespace {

// A wait is satisfied when the object is signalled; satisfying it consumes a synchronization
// event's signal or one semaphore count.
bool TryConsume(DISPATCHER_HEADER& header) {
    // Called with the header's lock held, as the predicate of a condition wait; a zero or negative
    // state leaves the wait unsatisfied.
    if (header.SignalState <= 0) {
        return false;
    }
    switch (header.Type) {
        // Consuming clears the event, so of several threads woken by one KeSetEvent only the first
        // to retake the lock passes; the others see 0 and sleep again.
        case DispatcherType::SynchronizationEvent:
            header.SignalState = 0;
            break;
        case DispatcherType::Semaphore:
            // Each satisfied wait takes one count: with a count of 2 and three waiters, two pass
            // and the third keeps waiting.
            header.SignalState -= 1;
            break;
        // Notification events and finished threads stay signalled, so every current and later
        // waiter passes.
        case DispatcherType::NotificationEvent:
        case DispatcherType::Thread:
            break;
    }
    return true;
}

}  // namespace

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard lock(event->Header.lock);
    event->Header.Type = type == SynchronizationEvent ? DispatcherType::SynchronizationEvent
                                                      : DispatcherType::NotificationEvent;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(event->Header.lock);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    // All waiters are woken: for a notification event each must see the signal, and for a
    // synchronization event TryConsume lets exactly one through.
    event->Header.signalled.notify_all();
    return previous;
}

void KeClearEvent(KEVENT* event) {
    std::lock_guard lock(event->Header.lock);
    // No wake is needed, because waiters only react to a state becoming signalled.
    event->Header.SignalState = 0;
}

LONG KeResetEvent(KEVENT* event) {
    std::lock_guard lock(event->Header.lock);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(KEVENT* event) {
    std::lock_guard lock(event->Header.lock);
    return event->Header.SignalState;
}

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit) {
    std::lock_guard lock(semaphore->Header.lock);
    semaphore->Header.Type = DispatcherType::Semaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    std::lock_guard lock(semaphore->Header.lock);
    const LONG previous = semaphore->Header.SignalState;
    // With limit 5, previous 4 and adjustment 2 gives 4 > 3, so the count is set to 5 and the
    // overrun is reported. With previous 3, the count becomes 5 normally. Comparing against Limit
    // - adjustment avoids computing a sum that could overflow.
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        DbgPrint("SEMAPHORE_LIMIT_EXCEEDED: count %d + %d, limit %d\n", previous, adjustment,
                 semaphore->Limit);
        semaphore->Header.SignalState = semaphore->Limit;
    } else {
        semaphore->Header.SignalState = previous + adjustment;
    }
    semaphore->Header.signalled.notify_all();
    return previous;
}

LONG KeReadStateSemaphore(KSEMAPHORE* semaphore) {
    std::lock_guard lock(semaphore->Header.lock);
    return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               const LARGE_INTEGER* timeout) {
    // A zero timeout makes the call a poll, and that fact is passed to AssertCanWait.
    const bool zeroTimeout = timeout != nullptr && timeout->QuadPart == 0;
    kv::irql::AssertCanWait("KeWaitForSingleObject", zeroTimeout);
    // Relies on the header being the first member of every waitable object, so the object's
    // address is the header's.
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    std::unique_lock lock(header->lock);
    if (timeout == nullptr) {
        header->signalled.wait(lock, [&] { return TryConsume(*header); });
        return STATUS_SUCCESS;
    }
    // Positive values are absolute platform times; negative ones are relative.
    const LONGLONG relative =
        timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart - kv::clock::Now100ns();
    const auto deadline = std::chrono::steady_clock::now() + kv::clock::ToReal(relative);
    // wait_until with a predicate tests it before sleeping, so a signalled object still succeeds
    // when the deadline has passed, and a zero timeout returns at once.
    if (header->signalled.wait_until(lock, deadline, [&] { return TryConsume(*header); })) {
        return STATUS_SUCCESS;
    }
    return STATUS_TIMEOUT;
}

void ExInitializeFastMutex(FAST_MUTEX* mutex) {
    mutex->OldIrql.store(PASSIVE_LEVEL);
}

void ExAcquireFastMutex(FAST_MUTEX* mutex) {
    kv::irql::AssertCanWait("ExAcquireFastMutex");
    KIRQL old = PASSIVE_LEVEL;
    // IRQL is raised before the mutex is taken and lowered only after it is released, so the whole
    // hold runs at APC_LEVEL.
    KeRaiseIrql(APC_LEVEL, &old);
    mutex->Lock.lock();
    // Stored only once the lock is held, so only the owner writes it.
    mutex->OldIrql.store(old);
}

void ExReleaseFastMutex(FAST_MUTEX* mutex) {
    // Read before unlocking, because once the mutex is free another acquirer may overwrite OldIrql
    // with its own value.
    const KIRQL old = mutex->OldIrql.load();
    mutex->Lock.unlock();
    KeLowerIrql(old);
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    lock->Locked.clear();
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    // test_and_set returns the previous value, and true means someone holds the lock, so the
    // thread yields and retries. Acquire ordering pairs with the release in
    // KeReleaseSpinLockFromDpcLevel.
    while (lock->Locked.test_and_set(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    lock->Locked.clear(std::memory_order_release);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    // Raises IRQL, then spins; KeReleaseSpinLock undoes the two steps in reverse order.
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(oldIrql);
}

// The interlocked services operate on plain LONGs shared with code that reads them directly, as on
// the platform; std::atomic_ref gives them the required atomicity.
LONG InterlockedIncrement(volatile LONG* value) {
    // fetch_add returns the old value, so adding 1 yields the new one: 4 becomes 5 and 5 is
    // returned.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

LONG InterlockedDecrement(volatile LONG* value) {
    // Returns the new value, for example 0 when the count drops from 1.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand) {
    // On failure compare_exchange_strong writes the current value into comparand; on success
    // comparand already equals it. Either way the call returns the initial value. With destination
    // 7, comparand 7 and exchange 9, it stores 9 and returns 7; with destination 8, it stores
    // nothing and returns 8.
    std::atomic_ref<LONG>(*const_cast<LONG*>(destination)).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG InterlockedExchangeAdd(volatile LONG* addend, LONG value) {
    // Returns the value before the addition.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_add(value);
}
