/*
 * Coordinates the processing thread with state walks and close through flags kept under m_lock: a
 * pending request, a hold after STATUS_PENDING, a running call and a change in progress.
 * m_processWake wakes the loop, and m_processIdle wakes a walk. ProcessLoop drops the lock around
 * each Process call. So WalkTo first sets m_changingState to block new calls, then waits for a
 * running one to end before it reads the state. BeginClose relies on the same order: it walks to
 * STOP, ends and joins the processing thread, and only then hands clones to their cancel
 * callbacks.
 */
#include "platform/kernel/DriverCpu.h"
// A pin's state walk and its processing thread: SetDeviceState through every state in between,
// Process at the pin's processing level whenever buffers wait in a processing state, one call at
// a time, never during a state change.
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/DriverCpu.h"
#include "platform/kernel/Irql.h"
#include "platform/ks/PinStream.h"

namespace kv::ks::detail {

// With KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY only RUN allows processing; otherwise PAUSE and RUN
// do, by the KSSTATE order STOP < ACQUIRE < PAUSE < RUN.
bool PinStream::ProcessingStateLocked() const {
    if ((m_pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) != 0) {
        return m_state == KSSTATE_RUN;
    }
    return m_state >= KSSTATE_PAUSE;
}

bool PinStream::ShouldProcessLocked() {
    // A request alone is not enough: Process is also held off after STATUS_PENDING until an
    // attempt, during a walk, after close, outside a processing state, and while no frame sits at
    // the leading edge.
    return m_processRequested && !m_waitForAttempt && !m_changingState && !m_closed &&
           ProcessingStateLocked() && EdgeFrameLocked() != nullptr;
}

void PinStream::RequestProcessingLocked() {
    m_processRequested = true;
    m_processWake.notify_one();
}

void PinStream::AttemptProcessing() {
    std::lock_guard lock(m_lock);
    // An explicit attempt lifts a STATUS_PENDING hold, and the counter lets ProcessLoop see an
    // attempt that arrived while Process was still running.
    m_waitForAttempt = false;
    ++m_attempts;
    RequestProcessingLocked();
}

NTSTATUS PinStream::CallProcess() {
    const KSPIN_DESCRIPTOR_EX* descriptor = m_pin->Descriptor;
    if (descriptor->Dispatch == nullptr || descriptor->Dispatch->Process == nullptr) {
        return STATUS_SUCCESS;
    }
    // With KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING, Process runs at DISPATCH_LEVEL and the previous
    // level is restored afterwards.
    const bool dispatchLevel = (descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    KIRQL oldIrql = PASSIVE_LEVEL;
    if (dispatchLevel) {
        KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    }
    NTSTATUS status = STATUS_SUCCESS;
    {
        const kv::cpu::DriverCallScope driverTime;
        status = descriptor->Dispatch->Process(m_pin);
    }
    if (dispatchLevel) {
        KeLowerIrql(oldIrql);
    }
    return status;
}

void PinStream::ProcessLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_processWake.wait(lock, [this] { return m_processShutdown || ShouldProcessLocked(); });
        if (m_processShutdown) {
            return;
        }
        // Cleared before the call, so any request made while Process runs leads to another call.
        m_processRequested = false;
        m_processRunning = true;
        const std::uint64_t movesBefore = m_edgeMoves;
        const std::uint64_t attemptsBefore = m_attempts;
        // The minidriver calls the stream-pointer services from Process, and those take m_lock.
        lock.unlock();
        const NTSTATUS status = CallProcess();
        lock.lock();
        m_processRunning = false;
        m_processIdle.notify_all();
        if (status == STATUS_PENDING) {
            // Process asked to be left alone until the minidriver attempts processing itself; an
            // attempt made while it ran already counts.
            m_waitForAttempt = m_attempts == attemptsBefore;
        } else if (NT_SUCCESS(status) && m_edgeMoves != movesBefore) {
            // It made progress and may take more: call again while buffers wait.
            m_processRequested = true;
        }
    }
}

NTSTATUS PinStream::WalkTo(KSSTATE to, NTSTATUS flushStatus) {
    if (to < KSSTATE_STOP || to > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    KSSTATE current;
    {
        std::unique_lock lock(m_lock);
        m_changingState = true;
        // Waits out a Process call already running; m_changingState keeps a new one from starting
        // meanwhile.
        m_processIdle.wait(lock, [this] { return !m_processRunning; });
        current = m_state;
    }
    const KSPIN_DISPATCH* dispatch = m_pin->Descriptor->Dispatch;
    m_pin->ClientState = to;
    NTSTATUS status = STATUS_SUCCESS;
    while (current != to) {
        const KSSTATE next = KsNextStateToward(current, to);
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr) {
            status = dispatch->SetDeviceState(m_pin, next, current);
            if (!NT_SUCCESS(status)) {
                DbgPrint("KS: pin %u refused %s -> %s (%08X), stays in %s\n", m_pin->Id, KsStateName(current),
                         KsStateName(next), static_cast<unsigned>(status), KsStateName(current));
                break;
            }
        }
        current = next;
        // Each accepted step is published before the next, so a refusal leaves the pin in the last
        // state accepted.
        std::lock_guard lock(m_lock);
        m_state = current;
        m_publicState.store(current);
        m_pin->DeviceState = current;
        if (current == KSSTATE_STOP) {
            FlushLocked(flushStatus);
        }
    }
    m_pin->ClientState = current;
    std::lock_guard lock(m_lock);
    m_changingState = false;
    // A STATUS_PENDING hold does not survive a walk, and processing is requested again in any
    // processing state, even after a refusal part way.
    m_waitForAttempt = false;
    if (ProcessingStateLocked()) {
        RequestProcessingLocked();
    }
    return status;
}

// The scan restarts from the first clone on each call, and cancelRequested keeps a clone from
// being offered twice. The callback runs outside m_lock.
bool PinStream::InvokeOneCancel() {
    PFNKSSTREAMPOINTER cancel = nullptr;
    KSSTREAM_POINTER* pointer = nullptr;
    {
        std::lock_guard lock(m_lock);
        for (StreamPointerObject* clone = m_firstClone; clone != nullptr; clone = clone->next) {
            if (clone->cancel != nullptr && !clone->cancelRequested) {
                clone->cancelRequested = true;
                cancel = clone->cancel;
                pointer = &clone->pointer;
                break;
            }
        }
    }
    if (cancel == nullptr) {
        return false;
    }
    cancel(pointer);
    return true;
}

void PinStream::BeginClose() {
    // Buffers still queued at STOP complete with STATUS_CANCELLED here rather than STATUS_SUCCESS.
    WalkTo(KSSTATE_STOP, STATUS_CANCELLED);
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_processShutdown = true;
    }
    m_processWake.notify_all();
    if (m_processThread.joinable()) {
        m_processThread.join();
    }
    // Repeats until every clone with a cancel callback has been offered once.
    while (InvokeOneCancel()) {
    }
}

}  // namespace kv::ks::detail
