// The host's streaming state of one pin (internal to the host): the queue of client buffers with
// its leading edge and clones, the processing thread that calls Process, the completion thread
// that hands finished requests back to the client, the state walk and the clock choice.
//
// Locks: the queue lock is taken by every stream-pointer service, which the minidriver calls
// under its own spin lock, so the order is minidriver lock -> queue lock. The host never calls
// the minidriver or the client while it holds the queue lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/ks/PinStreaming.h"

namespace kv::ks::detail {

class PinStream;

// One read-stream request: the client's header array and what is still outstanding of it.
struct Submission {
    KSSTREAM_HEADER* clientHeaders = nullptr;
    ULONG headerSize = 0;
    ULONG count = 0;
    ULONG remaining = 0;  // touched by the completion thread only
    NTSTATUS status = STATUS_SUCCESS;
    ReadCompletion done;
};

// One queued client buffer: the host's aligned copy of its header, written back at completion.
struct QueuedFrame {
    std::vector<LONGLONG> header;
    std::shared_ptr<Submission> submission;
    ULONG index = 0;
    std::uint64_t sequence = 0;
    ULONG references = 0;  // clones holding it
    bool passed = false;   // the leading edge has moved beyond it
    NTSTATUS status = STATUS_SUCCESS;

    KSSTREAM_HEADER* Header() { return reinterpret_cast<KSSTREAM_HEADER*>(header.data()); }
};

// The host's side of a KSSTREAM_POINTER: the minidriver holds &pointer, the host recovers the
// whole object from it (standard layout, pointer first).
struct StreamPointerObject {
    KSSTREAM_POINTER pointer;
    PinStream* owner;
    QueuedFrame* frame;  // clones only; the leading edge follows the queue's edge sequence
    StreamPointerObject* previous;
    StreamPointerObject* next;
    void* context;
    PFNKSSTREAMPOINTER cancel;
    bool locked;
    bool isClone;
    bool cancelRequested;
};
static_assert(std::is_standard_layout_v<StreamPointerObject>);

StreamPointerObject* ObjectOf(KSSTREAM_POINTER* pointer);

class PinStream {
  public:
    explicit PinStream(KSPIN* pin);
    ~PinStream();
    PinStream(const PinStream&) = delete;
    PinStream& operator=(const PinStream&) = delete;

    // Client side.
    NTSTATUS Submit(KSSTREAM_HEADER* headers, ULONG headerSize, ULONG count, ReadCompletion done);
    // The walk; the caller holds the filter's control mutex. Buffers still queued at STOP
    // complete with DataUsed 0 and `flushStatus`.
    NTSTATUS WalkTo(KSSTATE to, NTSTATUS flushStatus);
    KSSTATE State() const { return m_publicState.load(); }
    void SetClock(bool hasClock) { m_hasClock.store(hasClock); }
    bool HasClock() const { return m_hasClock.load(); }

    // Minidriver side.
    KSSTREAM_POINTER* LeadingEdge(KSSTREAM_POINTER_STATE state);
    NTSTATUS Lock(StreamPointerObject& object);
    void Unlock(StreamPointerObject& object, bool eject);
    NTSTATUS Advance(StreamPointerObject& object);
    NTSTATUS Clone(StreamPointerObject& object, PFNKSSTREAMPOINTER cancel, ULONG contextSize,
                   KSSTREAM_POINTER** clone);
    void Delete(StreamPointerObject& object);
    KSSTREAM_POINTER* FirstClone();
    KSSTREAM_POINTER* NextClone(StreamPointerObject& object);
    void AttemptProcessing();

    // Close, in two halves around the minidriver's Close: first to STOP, processing ended and
    // outstanding clones offered to their cancel callbacks; then whatever the minidriver left
    // completes and the completion thread drains and ends. `self` keeps the state alive when the
    // close comes from one of the pin's own completion callbacks: that thread ends on its own.
    void BeginClose();
    void FinishClose(std::shared_ptr<PinStream> self);

  private:
    QueuedFrame* FrameAt(std::uint64_t sequence);
    QueuedFrame* EdgeFrameLocked();
    void Position(StreamPointerObject& object, QueuedFrame* frame);
    void PassEdgeLocked();
    void RetireLocked();
    void FlushLocked(NTSTATUS status);
    void ReleaseCloneLocked(StreamPointerObject& object);
    static void FreeClone(StreamPointerObject* object);
    bool ProcessingStateLocked() const;
    bool ShouldProcessLocked();
    void RequestProcessingLocked();
    NTSTATUS CallProcess();
    void ProcessLoop();
    void CompletionLoop();
    static void Deliver(std::vector<std::unique_ptr<QueuedFrame>>& frames);
    bool InvokeOneCancel();

    KSPIN* const m_pin;
    std::mutex m_lock;

    // Queue: frames leave only from the front, in queue order.
    std::deque<std::unique_ptr<QueuedFrame>> m_frames;
    std::uint64_t m_frontSequence = 0;
    std::uint64_t m_edgeSequence = 0;
    std::uint64_t m_nextSequence = 0;
    std::uint64_t m_edgeMoves = 0;
    StreamPointerObject m_edge{};
    StreamPointerObject* m_firstClone = nullptr;
    StreamPointerObject* m_lastClone = nullptr;

    KSSTATE m_state = KSSTATE_STOP;
    std::atomic<KSSTATE> m_publicState{KSSTATE_STOP};
    std::atomic<bool> m_hasClock{false};
    bool m_closed = false;

    // Processing.
    bool m_processRequested = false;
    bool m_waitForAttempt = false;  // Process answered STATUS_PENDING
    std::uint64_t m_attempts = 0;
    bool m_processRunning = false;
    bool m_changingState = false;
    bool m_processShutdown = false;
    std::condition_variable m_processWake;
    std::condition_variable m_processIdle;

    // Completion.
    std::vector<std::unique_ptr<QueuedFrame>> m_ready;
    bool m_completionShutdown = false;
    std::shared_ptr<PinStream> m_keepAlive;
    std::condition_variable m_completionWake;

    std::thread m_processThread;
    std::thread m_completionThread;
};

// The registry of pins that have a streaming state, keyed by the KSPIN the host created.
std::shared_ptr<PinStream> StreamOf(const KSPIN* pin);
// Called by the filter objects: attach before the minidriver's Create, detach on its failure;
// BeginPinClose before the minidriver's Close, FinishPinClose after it.
NTSTATUS AttachPinStream(KSPIN* pin);
void BeginPinClose(const KSPIN* pin);
void FinishPinClose(const KSPIN* pin);
// Runs `action` under the control mutex of the pin's filter while the pin is open;
// STATUS_INVALID_PARAMETER for a pin the host does not know.
NTSTATUS WithPinControl(KSPIN* pin, const std::function<NTSTATUS()>& action);

}  // namespace kv::ks::detail
