// The kernel services the driver relies on: waits and time-outs on the one clock, semaphore
// limits, IRQL checks, pool accounting, system threads, timers and the IRP completion chain.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"

namespace {

// Each test in this fixture runs with the platform clock speed set to 1000, and TearDown sets it
// back to 1 so later tests see normal speed; a five-second time-out then costs five seconds of
// platform time on Now100ns.
class FastClock : public ::testing::Test {
  protected:
    void SetUp() override { kv::clock::SetSpeed(1000.0); }
    void TearDown() override { kv::clock::SetSpeed(1.0); }
};

// A negative value is a relative time-out in 100 ns units, and 1 ms is 10,000 units, so
// RelativeMs(5000) gives -50,000,000.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER value;
    value.QuadPart = -ms * 10'000;
    return value;
}

TEST_F(FastClock, TimedWaitCostsPlatformTimeNotRealTime) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const LONGLONG before = kv::clock::Now100ns();
    const LARGE_INTEGER timeout = RelativeMs(5000);
    // Nothing ever signals the event, so the wait can only end by time-out; the next check
    // requires the platform clock to have moved at least the full 50,000,000 units.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(kv::clock::Now100ns() - before, 5000LL * 10'000);
}

TEST_F(FastClock, SynchronizationEventWakesOneWaiterAndResets) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    // A zero time-out only polls the object and returns at once.
    const LARGE_INTEGER zero{};
    // The event starts signalled, so the first poll succeeds; a synchronization event resets when
    // a wait takes it, so the second poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST_F(FastClock, SemaphoreCountsAndRespectsItsLimit) {
    KSEMAPHORE semaphore;
    // Initial count 0 and limit 2, so the first poll times out.
    KeInitializeSemaphore(&semaphore, 0, 2);
    const LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // KeReleaseSemaphore returns the count before the release: 0, then 1, and 2 again on the third
    // release, which the limit caps.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 0);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 1);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 2);  // past the limit: stays at 2
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
    // A satisfied wait takes one from the count, 2 to 1.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
}

TEST(Irql, WaitAtDispatchLevelIsCaught) {
    // In Count mode a violation is recorded rather than aborting the process; Abort is set again
    // at the end.
    kv::irql::SetViolationMode(kv::irql::ViolationMode::Count);
    const unsigned before = kv::irql::ViolationCount();
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old = PASSIVE_LEVEL;
    // Holding a spin lock raises the IRQL to DISPATCH_LEVEL; the previous level is saved in old
    // for the release.
    KeAcquireSpinLock(&lock, &old);
    const LARGE_INTEGER delay = RelativeMs(0);
    // Waiting at DISPATCH_LEVEL is a violation even with a zero delay, and it must be counted
    // exactly once.
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(kv::irql::ViolationCount(), before + 1);

    // A fast mutex holder runs at APC_LEVEL and may still wait.
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    // The wait below is allowed at this level, so the count must stay at before + 1.
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(kv::irql::ViolationCount(), before + 1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    kv::irql::SetViolationMode(kv::irql::ViolationMode::Abort);
}

TEST(Pool, AccountsPerTagAndReportsLeaks) {
    // The tag is built at compile time from the four characters.
    constexpr ULONG tag = MakePoolTag("Test");
    std::vector<std::string> lines;
    // Debug output goes into lines for the check below; the old sink is kept so it can be put back
    // at the end.
    auto previous = kv::dbg::SetSink([&](const std::string& line) { lines.push_back(line); });
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, tag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 28, tag);
    // Blocks are counted per tag: a and b make 2.
    EXPECT_EQ(kv::pool::OutstandingBlocks(tag), 2u);
    ExFreePoolWithTag(a, tag);
    // With only b outstanding the report returns 1 and writes one line naming the tag, its block
    // count and its 28 bytes.
    EXPECT_EQ(kv::pool::ReportLeaks("unit"), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("'Test' still holds 1 block(s), 28 byte(s)"), std::string::npos);
    ExFreePoolWithTag(b, tag);
    EXPECT_EQ(kv::pool::OutstandingBlocks(tag), 0u);
    // With FailNthAllocation(1) the next allocation returns nullptr.
    kv::pool::FailNthAllocation(1);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, tag), nullptr);
    kv::dbg::SetSink(std::move(previous));
}

TEST_F(FastClock, SystemThreadIsWaitableAndReferenceCounted) {
    std::atomic<int> ran{0};
    HANDLE handle = nullptr;
    ASSERT_EQ(
        PsCreateSystemThread(
            &handle, 0, nullptr, nullptr, nullptr,
            [](PVOID context) {
                // The thread sets its own priority and stores what the query then returns, so ran
                // == 16 shows the set took effect.
                KeSetPriorityThread(KeGetCurrentThread(), 16);
                static_cast<std::atomic<int>*>(context)->store(KeQueryPriorityThread(KeGetCurrentThread()));
                PsTerminateSystemThread(STATUS_SUCCESS);
            },
            &ran),
        STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The reference keeps the thread object usable after its handle is closed; a second close of
    // the same handle is refused.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    // A thread object is waitable; with a null time-out the wait lasts until the thread
    // terminates.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ran.load(), 16);
    // Drops the reference taken by ObReferenceObjectByHandle.
    ObDereferenceObject(thread);
}

TEST_F(FastClock, PeriodicTimerRunsItsDpcAtDispatchLevelUntilCancelled) {
    struct Shared {
        KEVENT fired;
        std::atomic<int> count{0};
        // Starts at -1 so a DPC that never ran cannot pass the IRQL check.
        std::atomic<int> irql{-1};
    } shared;
    KeInitializeEvent(&shared.fired, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](KDPC*, PVOID context, PVOID, PVOID) {
            auto* s = static_cast<Shared*>(context);
            s->irql.store(KeGetCurrentIrql());
            // fetch_add returns the count before the increment, so the event is set on the third
            // run only; later runs leave it alone.
            if (s->count.fetch_add(1) == 2) {
                KeSetEvent(&s->fired, 0, FALSE);
            }
        },
        &shared);
    KTIMER* timer = nullptr;
    KeInitializeTimer(&timer);
    // First due in 10 ms, then every 10 ms; FALSE because the timer was not already set.
    EXPECT_FALSE(KeSetTimerEx(timer, RelativeMs(10), 10, &dpc));
    EXPECT_EQ(KeWaitForSingleObject(&shared.fired, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // TRUE because the periodic timer is still set when it is cancelled.
    EXPECT_TRUE(KeCancelTimer(timer));
    // KeInitializeTimer hands out the timer through the pointer, and KeFreeTimer releases it once
    // it is cancelled.
    KeFreeTimer(timer);
    EXPECT_EQ(shared.irql.load(), DISPATCH_LEVEL);
}

// A two-level stack: the upper driver's completion routine runs when the lower device completes,
// and STATUS_MORE_PROCESSING_REQUIRED stops the walk so the allocator keeps the packet.
TEST(Irp, CompletionRoutineRunsOnceAndCancelCompletesAPendingPacket) {
    DEVICE_OBJECT lower{};
    // One stack location is enough: only the lower device gets a location of its own.
    lower.StackSize = 1;
    lower.Dispatch = [](DEVICE_OBJECT*, IRP* irp) -> NTSTATUS {
        // The lower driver keeps the packet pending and leaves a cancel routine that completes it
        // with STATUS_CANCELLED.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, [](DEVICE_OBJECT*, IRP* cancelled) {
            cancelled->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(cancelled, IO_NO_INCREMENT);
        });
        return STATUS_PENDING;
    };
    IRP* irp = IoAllocateIrp(lower.StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    int calls = 0;
    // The next stack location is the one the lower device receives from IoCallDriver.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // The three TRUE flags invoke the routine on success, error and cancel; &calls is its context.
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID context) -> NTSTATUS {
            ++*static_cast<int*>(context);
            // Stopping the completion walk leaves the packet with the test, which frees it at the
            // end.
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &calls, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(&lower, irp), STATUS_PENDING);
    // Still pending, so no completion has run yet.
    EXPECT_EQ(calls, 0);
    // TRUE because a cancel routine was set; it completes the packet, which runs the completion
    // routine once.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_FALSE(IoCancelIrp(irp));  // the cancel routine is gone once it ran
    EXPECT_EQ(calls, 1);
    // Allowed because the completion routine kept the packet from being completed further.
    IoFreeIrp(irp);
}

}  // namespace
