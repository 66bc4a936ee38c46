// Dispatcher objects and locks: events, counting semaphores, fast mutexes, spin locks, the wait
// services and interlocked operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/kernel/Irql.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum KPROCESSOR_MODE : signed char { KernelMode = 0, UserMode = 1 };

// Common header of everything one can wait on; it comes first in every dispatcher object so that
// a wait can find it from the object's address.
enum class DispatcherType : UCHAR { NotificationEvent, SynchronizationEvent, Semaphore, Thread };
struct DISPATCHER_HEADER {
    std::mutex lock;
    std::condition_variable signalled;
    DispatcherType Type = DispatcherType::NotificationEvent;
    LONG SignalState = 0;
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit = 0;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeResetEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit);
// Returns the previous count. Releasing past the limit is a bug check on the platform; here it is
// reported and the count is left at the limit.
LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(KSEMAPHORE* semaphore);

// Waits on an event, a semaphore or a thread object. `timeout` is relative when negative (100 ns
// units), null waits for ever. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               const LARGE_INTEGER* timeout);

struct FAST_MUTEX {
    std::mutex Lock;
    std::atomic<KIRQL> OldIrql{PASSIVE_LEVEL};
};
void ExInitializeFastMutex(FAST_MUTEX* mutex);
void ExAcquireFastMutex(FAST_MUTEX* mutex);
void ExReleaseFastMutex(FAST_MUTEX* mutex);

struct KSPIN_LOCK {
    std::atomic_flag Locked;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* addend, LONG value);
