/*
 * Runs driver system threads on std::thread and kernel timers on dedicated worker threads. A
 * KTHREAD is shared by its handle, its running thread and any references taken through
 * ObReferenceObjectByHandle; the last Dereference joins or detaches the std::thread and frees the
 * object. When the routine returns, or PsTerminateSystemThread unwinds it, RunThread signals the
 * dispatcher header so waits on the thread succeed. Each KTIMER's worker sleeps until the due
 * time, then runs the DPC at DISPATCH_LEVEL with the timer's lock released.
 */
#include "platform/kernel/Thread.h"

#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/DriverCpu.h"

struct KTHREAD {
    DISPATCHER_HEADER Header;  // first, so that a wait finds it
    std::thread Thread;
    // Counts the handle, the running thread and each reference taken by handle; the object is
    // freed when the count reaches zero.
    std::atomic<int> References{0};
    // Only stored and returned; nothing here applies it to the std::thread.
    std::atomic<KPRIORITY> Priority{8};
    PKSTART_ROUTINE Routine = nullptr;
    PVOID Context = nullptr;
};

namespace {

// Set by RunThread; stays null on any thread not started by PsCreateSystemThread.
thread_local KTHREAD* t_currentThread = nullptr;

// Thrown by PsTerminateSystemThread to unwind to the thread's entry.
struct ThreadExit {};

void Dereference(KTHREAD* thread) {
    // fetch_sub returns the old count, so only the caller that takes it from 1 to 0 goes on.
    if (thread->References.fetch_sub(1) != 1) {
        return;
    }
    // When the thread itself drops the last reference, joining would wait on itself, so it
    // detaches instead.
    if (std::this_thread::get_id() == thread->Thread.get_id()) {
        thread->Thread.detach();
    } else if (thread->Thread.joinable()) {
        thread->Thread.join();
    }
    delete thread;
}

class ThreadHandle final : public kv::HandleObject {
  public:
    explicit ThreadHandle(KTHREAD* thread) : m_thread(thread) {}
    NTSTATUS Close() override {
        Dereference(m_thread);
        // The handle deletes itself and must not be used after Close.
        delete this;
        return STATUS_SUCCESS;
    }
    KTHREAD* Thread() const { return m_thread; }

  private:
    KTHREAD* m_thread;
};

void RunThread(KTHREAD* thread) {
    t_currentThread = thread;
    // System threads run only driver code.
    const kv::cpu::DriverThreadScope driverTime;
    // Catches the ThreadExit thrown by PsTerminateSystemThread, so both ways of ending reach the
    // signalling below.
    try {
        thread->Routine(thread->Context);
    } catch (const ThreadExit&) {
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DbgPrint("system thread ended at IRQL %u\n", KeGetCurrentIrql());
    }
    {
        std::lock_guard lock(thread->Header.lock);
        // TryConsume never consumes a thread's signal, so every waiter, now or later, succeeds.
        thread->Header.SignalState = 1;
        thread->Header.signalled.notify_all();
    }
    // Drops the running thread's reference; if the handle is already closed, this frees the object
    // through the detach path.
    Dereference(thread);
}

}  // namespace

NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ULONG, PVOID, HANDLE, PVOID, PKSTART_ROUTINE startRoutine,
                              PVOID startContext) {
    if (threadHandle == nullptr || startRoutine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* thread = new KTHREAD;
    thread->Header.Type = DispatcherType::Thread;
    thread->Routine = startRoutine;
    thread->Context = startContext;
    thread->References.store(2);  // the handle and the running thread
    auto* handle = new ThreadHandle(thread);
    try {
        // Started only after every field is set, since RunThread reads them at once.
        thread->Thread = std::thread(RunThread, thread);
    } catch (const std::system_error&) {
        // Both objects are deleted directly, because no thread exists to bring the count of 2
        // down.
        delete handle;
        delete thread;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = handle->AsHandle();
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ULONG, PVOID, KPROCESSOR_MODE, PVOID* object, PVOID) {
    // dynamic_cast yields null for handles of other kinds, which are refused like unknown ones.
    auto* threadHandle = dynamic_cast<ThreadHandle*>(kv::HandleObject::FromHandle(handle));
    if (threadHandle == nullptr || object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // Each success must be balanced by ObDereferenceObject.
    threadHandle->Thread()->References.fetch_add(1);
    *object = threadHandle->Thread();
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object) {
    if (object != nullptr) {
        // The pointer is taken to be a KTHREAD, so only thread objects may be passed.
        Dereference(static_cast<KTHREAD*>(object));
    }
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    if (t_currentThread == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Unwinds the routine's stack to RunThread, so the call returns only when made from a thread
    // not started by PsCreateSystemThread.
    throw ThreadExit{};
}

PKTHREAD KeGetCurrentThread() {
    return t_currentThread;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    // Returns the previous priority, or 0 for a null thread.
    return thread == nullptr ? 0 : thread->Priority.exchange(priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
    return thread == nullptr ? 0 : thread->Priority.load();
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, const LARGE_INTEGER* interval) {
    kv::irql::AssertCanWait("KeDelayExecutionThread");
    if (interval == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONGLONG relative =
        interval->QuadPart < 0 ? -interval->QuadPart : interval->QuadPart - kv::clock::Now100ns();
    kv::clock::Sleep100ns(relative);
    return STATUS_SUCCESS;
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN) {
    // Reports the requested resolution as granted without changing anything.
    return desiredTime;
}

// Each timer owns a worker that runs its DPC at DISPATCH_LEVEL when it falls due.
struct KTIMER {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Armed = false;
    bool Quit = false;
    LONGLONG Due = 0;  // platform time
    // Period in milliseconds; 0 means one-shot.
    LONG PeriodMs = 0;
    KDPC* Dpc = nullptr;
    std::thread Worker;
};

namespace {

void RunTimer(KTIMER* timer) {
    std::unique_lock lock(timer->Lock);
    while (!timer->Quit) {
        if (!timer->Armed) {
            // An unarmed timer sleeps until KeSetTimerEx, KeCancelTimer or KeFreeTimer notifies,
            // then the loop rechecks.
            timer->Changed.wait(lock);
            continue;
        }
        const LONGLONG remaining = timer->Due - kv::clock::Now100ns();
        if (remaining > 0) {
            // This timed wait also ends on notify, so a re-armed, cancelled or freed timer is
            // reconsidered at once.
            timer->Changed.wait_for(lock, kv::clock::ToReal(remaining));
            continue;
        }
        // Taken under the lock, so the DPC runs from this copy even if KeSetTimerEx swaps it
        // meanwhile.
        KDPC* dpc = timer->Dpc;
        if (timer->PeriodMs > 0) {
            // The next due time advances from the last due time, not from now, by PeriodMs ×
            // 10,000 units: a 20 ms period adds 200,000. A late worker fires again at once until
            // it catches up.
            timer->Due += LONGLONG{timer->PeriodMs} * 10'000;
        } else {
            timer->Armed = false;
        }
        // Unlocked during the DPC so the routine can call KeSetTimerEx or KeCancelTimer on this
        // timer without blocking on its lock.
        lock.unlock();
        if (dpc != nullptr && dpc->DeferredRoutine != nullptr) {
            KIRQL old = PASSIVE_LEVEL;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, nullptr, nullptr);
            KeLowerIrql(old);
        }
        lock.lock();
    }
}

}  // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

void KeInitializeTimer(KTIMER** timer) {
    auto* created = new KTIMER;
    created->Worker = std::thread(RunTimer, created);
    *timer = created;
}

BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc) {
    std::lock_guard lock(timer->Lock);
    const BOOLEAN wasArmed = timer->Armed ? TRUE : FALSE;
    // A relative due time is added to now: -50,000 means 5 ms ahead.
    timer->Due = dueTime.QuadPart < 0 ? kv::clock::Now100ns() - dueTime.QuadPart : dueTime.QuadPart;
    // A negative period is treated as one-shot.
    timer->PeriodMs = periodMs < 0 ? 0 : periodMs;
    timer->Dpc = dpc;
    timer->Armed = true;
    // Wakes the worker so it recomputes its wait from the new due time.
    timer->Changed.notify_all();
    return wasArmed;
}

BOOLEAN KeCancelTimer(KTIMER* timer) {
    std::lock_guard lock(timer->Lock);
    const BOOLEAN wasArmed = timer->Armed ? TRUE : FALSE;
    // A DPC already running outside the lock is not stopped.
    timer->Armed = false;
    timer->Changed.notify_all();
    return wasArmed;
}

void KeFreeTimer(KTIMER* timer) {
    if (timer == nullptr) {
        return;
    }
    {
        std::lock_guard lock(timer->Lock);
        // Quit is set under the lock so the woken worker sees it. The join then waits for any
        // running DPC before the timer is deleted.
        timer->Quit = true;
        timer->Changed.notify_all();
    }
    timer->Worker.join();
    delete timer;
}
