// The host's processing and state side against a small capture pin: when Process runs and at
// which level, the state walk with refusals, a stress run across threads, and the reference clock.
#include <thread>

#include "platform/kernel/Clock.h"
#include "stream_test_pin.h"

using namespace kv::streamtest;

// With the driver in Idle mode, Process is called but the test expects no clone from it, so the
// buffer submitted at PAUSE stays queued until the test asks for processing again.
TEST_F(PinStreaming, ProcessRunsWhenBuffersArriveAndOnAttemptProcessingOnly) {
    driver.mode = StreamDriver::Mode::Idle;
    KSPIN* pin = OpenPin();
    // A read sent before any SetPinState is refused. The pin opens in a state that accepts no
    // buffers, and nothing is queued.
    ASSERT_EQ(client.Submit(pin, client.Make(128, 1), 0), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(client.Submit(pin, client.Make(128, 1), 0), STATUS_PENDING);
    // processCalls reaching 1 shows that a buffer arriving at PAUSE is enough to run Process; RUN
    // is not needed.
    driver.WaitUntil([&] { return driver.processCalls == 1; });
    // STATUS_PENDING: the next call waits for the minidriver to ask.
    {
        // Process can run on another thread and the driver's waits use this mutex, so the mode is
        // switched under it.
        std::lock_guard hold(driver.mutex);
        driver.mode = StreamDriver::Mode::Clone;
    }
    // Only this explicit request runs Process again. The clone that follows proves the buffer from
    // the earlier call was still queued.
    KsPinAttemptProcessing(pin, TRUE);
    WaitForClones(1);
    // The driver sets notAtDispatch when Process is called at a level other than the one it checks
    // for.
    EXPECT_FALSE(driver.notAtDispatch);
    // Completing the single clone releases the single request, so exactly one completion reaches
    // the client.
    CompleteClones(pin, 1);
    client.WaitFor(1);
}

// Three threads queue 40 buffers each while a fourth completes clones in creation order and asks
// for processing after each one. The driver also asks for processing from inside Process, which
// must not start a nested Process call.
TEST_F(PinStreaming, ProcessIsNeverReenteredWhileThreadsQueueAndTheMinidriverCompletes) {
    driver.attemptInsideProcess = true;
    driver.flushAtStop = true;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    constexpr int kThreads = 3;
    constexpr int kPerThread = 40;
    std::atomic<bool> stop{false};
    std::thread completer([&] {
        int completed = 0;
        while (completed < kThreads * kPerThread) {
            // Waits until a clone exists past the ones already completed. The index passed to
            // CompleteClone is the count completed so far, so clones are let go in creation order.
            driver.WaitUntil([&] { return driver.clones > completed; });
            CompleteClone(pin, completed++);
            // Asking for processing after each completion lets the next queued buffer be cloned.
            // Without it the loop could wait forever for a clone that never comes.
            KsPinAttemptProcessing(pin, TRUE);
        }
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Ids t * kPerThread + i are distinct across threads. For example, thread 1's
                // fifth buffer gets 45.
                EXPECT_EQ(client.Submit(pin, client.Make(128, 1), t * kPerThread + i), STATUS_PENDING);
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    // The completer returns only after all 120 clones are completed. Joining it after the
    // submitters means every accepted buffer has passed through a clone.
    completer.join();
    client.WaitFor(kThreads * kPerThread);
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

// Submissions race with state walks. A buffer sent while the pin is stopped is refused, and every
// accepted one must still come back exactly once.
TEST_F(PinStreaming, StressQueueingAndCompletingFromSeveralThreadsWhileTheStateChanges) {
    driver.flushAtStop = true;
    KSPIN* pin = OpenPin();
    kv::ks::SetPinClock(pin, true);
    // stopCompleter is a plain bool. It is written only under driver.mutex and read in the wait
    // predicate and under the same mutex.
    bool stopCompleter = false;
    std::thread completer([&] {
        int seen = 0;
        for (;;) {
            driver.WaitUntil([&] { return driver.clones > seen || stopCompleter; });
            {
                std::lock_guard hold(driver.mutex);
                if (stopCompleter) {
                    return;
                }
                // seen records the clone count so the next wait is only for clones created after
                // this pass.
                seen = driver.clones;
            }
            // As the header tests show, the second argument becomes each clone's DataUsed. Here
            // every clone present is completed with 64 bytes.
            CompleteClones(pin, 64);
            KsPinAttemptProcessing(pin, TRUE);
        }
    });
    std::thread toggler([&] {
        for (int round = 0; round < 30; ++round) {
            // Rounds 0, 3, 6 up to 27 go to PAUSE and the other 20 go to RUN. Each round ends in
            // STOP, so submitters often meet a stopped pin.
            EXPECT_EQ(kv::ks::SetPinState(pin, round % 3 == 0 ? KSSTATE_PAUSE : KSSTATE_RUN), STATUS_SUCCESS);
            EXPECT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        }
    });
    std::atomic<std::size_t> accepted{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // 1 + i % 2 alternates requests of one and two headers. Ids t * 100 + i give the
                // ranges 0 to 59, 100 to 159 and 200 to 259.
                const NTSTATUS status = client.Submit(pin, client.Make(128, 1 + i % 2), t * 100 + i);
                if (status == STATUS_PENDING) {
                    ++accepted;
                } else {
                    EXPECT_EQ(status, STATUS_INVALID_DEVICE_STATE);
                }
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    toggler.join();
    // The last walk ended in STOP: everything accepted has completed or is on its way back.
    client.WaitFor(accepted.load());
    {
        std::lock_guard hold(driver.mutex);
        // The flag is set under the mutex the completer reads it under. The notify below then
        // wakes its wait, and it returns from inside the locked block.
        stopCompleter = true;
    }
    driver.changed.notify_all();
    completer.join();
    // Order holds one entry per completion, so its size equal to accepted means no request
    // completed twice or went missing.
    EXPECT_EQ(client.Order().size(), accepted.load());
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

namespace {

// One state walk. refuse is the single {to, from} step the driver rejects, expected lists the
// steps it saw in order, and final is where the pin must end up.
struct WalkCase {
    KSSTATE from;
    KSSTATE to;
    Transition refuse;
    std::vector<Transition> expected;
    KSSTATE final;
};

}  // namespace

TEST_F(PinStreaming, StateWalksThroughEveryStateBetweenAndStopsAtARefusal) {
    constexpr auto S = KSSTATE_STOP;
    constexpr auto A = KSSTATE_ACQUIRE;
    constexpr auto P = KSSTATE_PAUSE;
    constexpr auto R = KSSTATE_RUN;
    // {STOP, STOP} never occurs as a step, because a walk to the same state calls no handler.
    // Using it as refuse therefore means nothing is refused.
    const Transition none{S, S};
    // Each step is written as {to, from}. In the first refusal case, STOP to RUN passes STOP to
    // ACQUIRE, then ACQUIRE to PAUSE is refused. The pin stays at ACQUIRE and the call fails.
    const WalkCase cases[] = {
        {S, R, none, {{A, S}, {P, A}, {R, P}}, R},
        {R, S, none, {{P, R}, {A, P}, {S, A}}, S},
        {A, R, none, {{P, A}, {R, P}}, R},
        {R, P, none, {{P, R}}, P},
        {P, A, none, {{A, P}}, A},
        {P, P, none, {}, P},
        {S, S, none, {}, S},
        {S, R, {P, A}, {{A, S}, {P, A}}, A},
        {R, S, {A, P}, {{P, R}, {A, P}}, P},
        {S, A, {A, S}, {{A, S}}, S},
    };
    for (const WalkCase& c : cases) {
        // A fresh driver per case keeps transitions and refuse from leaking between cases.
        // g_driver points at it until the end of the loop body.
        StreamDriver fresh;
        g_driver = &fresh;
        KSPIN* pin = OpenPin();
        ASSERT_EQ(kv::ks::SetPinState(pin, c.from), STATUS_SUCCESS);
        // Cleared after the walk to the start state, so only the walk under test is recorded.
        fresh.transitions.clear();
        fresh.refuse = c.refuse;
        const NTSTATUS status = kv::ks::SetPinState(pin, c.to);
        const std::string label = std::string(KsStateName(c.from)) + "->" + KsStateName(c.to);
        // A refused step makes the whole call fail with STATUS_INSUFFICIENT_RESOURCES. There is no
        // partial success.
        EXPECT_EQ(status, c.refuse == none ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES) << label;
        EXPECT_EQ(fresh.transitions, c.expected) << label;
        EXPECT_EQ(kv::ks::PinState(pin), c.final) << label;
        // The pin's public DeviceState must agree with the host's own view of the state, even
        // after a refusal.
        EXPECT_EQ(pin->DeviceState, c.final) << label;
        // The refusal is cleared first, so the close's own walk down to STOP is not refused.
        fresh.refuse = none;
        EXPECT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
        g_driver = &driver;
    }
    EXPECT_EQ(kv::ks::SetPinState(nullptr, KSSTATE_RUN), STATUS_INVALID_PARAMETER);
}

TEST_F(PinStreaming, ReferenceClockGivesPlatformTimeOnlyToPinsWithAClock) {
    KSPIN* pin = OpenPin();
    // A non-null value is loaded first, which proves the failing call writes nullptr instead of
    // leaving the pointer as it was.
    IKsReferenceClock* clock = reinterpret_cast<IKsReferenceClock*>(1);
    EXPECT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(clock, nullptr);

    kv::ks::SetPinClock(pin, true);
    ASSERT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_SUCCESS);
    ASSERT_NE(clock, nullptr);
    // Taken before the first reading, so the clock cannot report a time earlier than the
    // platform's current time.
    const LONGLONG before = kv::clock::Now100ns();
    LONGLONG previous = clock->GetTime();
    EXPECT_GE(previous, before);
    for (int i = 0; i < 1000; ++i) {
        const LONGLONG now = clock->GetTime();
        // 1000 successive readings must never go backwards. Equal readings are allowed.
        EXPECT_GE(now, previous);
        previous = now;
    }
    // The last reading must not run ahead of a later platform reading, which bounds the clock from
    // both sides.
    EXPECT_LE(previous, kv::clock::Now100ns());
    EXPECT_EQ(clock->GetResolution(), 1);
    // Release returning 0 shows the interface call above took the only reference.
    EXPECT_EQ(clock->Release(), 0u);

    // Clearing the clock makes the interface unavailable again for the same pin.
    kv::ks::SetPinClock(pin, false);
    EXPECT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_UNSUCCESSFUL);
}
