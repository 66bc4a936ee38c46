// A pin's queue of client buffers: requests come in from the client, leave from the front in
// queue order once the leading edge has passed them and no clone holds them, and go back to the
// client on the pin's completion thread.
#include <cstring>
#include <limits>
#include <new>

#include "platform/ks/PinStream.h"

namespace kv::ks::detail {

// The leading edge lives inside the stream: its Offset points at its own OffsetOut for an output
// pin and at OffsetIn otherwise. Both worker threads start before the constructor returns.
PinStream::PinStream(KSPIN* pin) : m_pin(pin) {
    m_edge.owner = this;
    m_edge.pointer.Pin = pin;
    m_edge.pointer.Offset =
        pin->DataFlow == KSPIN_DATAFLOW_OUT ? &m_edge.pointer.OffsetOut : &m_edge.pointer.OffsetIn;
    m_processThread = std::thread([this] { ProcessLoop(); });
    // If the completion thread cannot start, the processing thread is stopped and joined before
    // rethrowing, since destroying a joinable std::thread terminates the program.
    try {
        m_completionThread = std::thread([this] { CompletionLoop(); });
    } catch (...) {
        {
            std::lock_guard lock(m_lock);
            m_processShutdown = true;
        }
        m_processWake.notify_all();
        m_processThread.join();
        throw;
    }
}

PinStream::~PinStream() {
    {
        std::lock_guard lock(m_lock);
        m_processShutdown = true;
        m_completionShutdown = true;
    }
    m_processWake.notify_all();
    m_completionWake.notify_all();
    if (m_processThread.joinable()) {
        m_processThread.join();
    }
    if (m_completionThread.joinable()) {
        m_completionThread.join();
    }
    // Clones still listed are freed only after both threads have stopped.
    while (m_firstClone != nullptr) {
        StreamPointerObject* clone = m_firstClone;
        m_firstClone = clone->next;
        FreeClone(clone);
    }
}

NTSTATUS PinStream::Submit(KSSTREAM_HEADER* headers, ULONG headerSize, ULONG count, ReadCompletion done) {
    if (headers == nullptr || count == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Headers must be at least the base size, a multiple of 8, and small enough that the total
    // fits in 32 bits: 128-byte headers times 40,000,000 exceed 4,294,967,295 and are refused.
    if (headerSize < sizeof(KSSTREAM_HEADER) || headerSize % sizeof(LONGLONG) != 0 ||
        std::uint64_t{headerSize} * count > std::numeric_limits<ULONG>::max()) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    std::vector<std::unique_ptr<QueuedFrame>> frames;
    try {
        auto submission = std::make_shared<Submission>();
        submission->clientHeaders = headers;
        submission->headerSize = headerSize;
        submission->count = count;
        submission->remaining = count;
        submission->done = std::move(done);
        frames.reserve(count);
        const auto* source = reinterpret_cast<const std::byte*>(headers);
        for (ULONG i = 0; i < count; ++i) {
            auto frame = std::make_unique<QueuedFrame>();
            // Stored as LONGLONG elements so the copied header is 8-byte aligned; a 128-byte
            // header takes 16 of them.
            frame->header.resize(headerSize / sizeof(LONGLONG));
            // The copy is what gets checked and used: later writes by the client change nothing.
            std::memcpy(frame->header.data(), source + std::size_t{i} * headerSize, headerSize);
            KSSTREAM_HEADER* header = frame->Header();
            // A header whose Size differs from the stride, or that has an extent but no buffer,
            // rejects the whole submission: nothing is queued and done is never called.
            if (header->Size != headerSize || (header->Data == nullptr && header->FrameExtent != 0)) {
                return STATUS_INVALID_PARAMETER;
            }
            header->DataUsed = 0;
            frame->submission = submission;
            frame->index = i;
            frames.push_back(std::move(frame));
        }
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard lock(m_lock);
    // The copies were made outside the lock and the state is checked only now, so a close or STOP
    // in the meantime still refuses the submission.
    if (m_closed || m_state == KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (headerSize < m_pin->StreamHeaderSize) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    for (auto& frame : frames) {
        // Sequences grow without reuse; a frame's slot in m_frames is its sequence minus
        // m_frontSequence.
        frame->sequence = m_nextSequence++;
        m_frames.push_back(std::move(frame));
    }
    RequestProcessingLocked();
    return STATUS_PENDING;
}

QueuedFrame* PinStream::FrameAt(std::uint64_t sequence) {
    // The sequence must lie from m_frontSequence up to below m_nextSequence: a front of 10 and a
    // sequence of 13 give slot 3.
    return m_frames[static_cast<std::size_t>(sequence - m_frontSequence)].get();
}

QueuedFrame* PinStream::EdgeFrameLocked() {
    return m_edgeSequence < m_nextSequence ? FrameAt(m_edgeSequence) : nullptr;
}

void PinStream::PassEdgeLocked() {
    FrameAt(m_edgeSequence)->passed = true;
    ++m_edgeSequence;
    ++m_edgeMoves;
    RetireLocked();
}

void PinStream::RetireLocked() {
    bool retired = false;
    // Stops at the first frame still unpassed or referenced, so frames behind it wait even when
    // they are done: with 5 and 6 passed and 5 held by a clone, neither retires.
    while (!m_frames.empty() && m_frames.front()->passed && m_frames.front()->references == 0) {
        m_ready.push_back(std::move(m_frames.front()));
        m_frames.pop_front();
        ++m_frontSequence;
        retired = true;
    }
    if (retired) {
        m_completionWake.notify_one();
    }
}

void PinStream::FlushLocked(NTSTATUS status) {
    // Every frame from the edge on is marked passed, with the given status and no data; frames
    // behind the edge that clones hold stay until they are released.
    for (std::uint64_t sequence = m_edgeSequence; sequence < m_nextSequence; ++sequence) {
        QueuedFrame* frame = FrameAt(sequence);
        frame->Header()->DataUsed = 0;
        frame->status = status;
        frame->passed = true;
    }
    m_edgeSequence = m_nextSequence;
    m_edge.locked = false;
    Position(m_edge, nullptr);
    RetireLocked();
}

void PinStream::CompletionLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        // Frames ready at shutdown are still delivered; the loop exits only when shutdown is set
        // and nothing remains.
        m_completionWake.wait(lock, [this] { return !m_ready.empty() || m_completionShutdown; });
        if (m_ready.empty()) {
            // A close from a completion callback left this thread the last owner of the state.
            auto keepAlive = std::move(m_keepAlive);
            lock.unlock();
            return;
        }
        // Frames are taken out under the lock and delivered without it, so client callbacks never
        // run with m_lock held.
        std::vector<std::unique_ptr<QueuedFrame>> batch;
        batch.swap(m_ready);
        lock.unlock();
        Deliver(batch);
        batch.clear();
        lock.lock();
    }
}

void PinStream::Deliver(std::vector<std::unique_ptr<QueuedFrame>>& frames) {
    for (auto& frame : frames) {
        Submission& submission = *frame->submission;
        auto* target = reinterpret_cast<std::byte*>(submission.clientHeaders) +
                       std::size_t{frame->index} * submission.headerSize;
        std::memcpy(target, frame->header.data(), submission.headerSize);
        // The first failing frame decides the submission's status; later failures do not replace
        // it.
        if (!NT_SUCCESS(frame->status) && NT_SUCCESS(submission.status)) {
            submission.status = frame->status;
        }
        // done runs once, when the last frame arrives; three 128-byte headers report 384 bytes.
        if (--submission.remaining == 0 && submission.done) {
            ReadCompletion done = std::move(submission.done);
            done(submission.status, submission.headerSize * submission.count);
        }
        frame.reset();
    }
}

void PinStream::FinishClose(std::shared_ptr<PinStream> self) {
    // A done callback may close the pin from the completion thread, which cannot join itself.
    const bool onCompletionThread = std::this_thread::get_id() == m_completionThread.get_id();
    std::vector<StreamPointerObject*> leftovers;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        // Clones the minidriver never deleted: their buffers go back cancelled.
        while (m_firstClone != nullptr) {
            StreamPointerObject* clone = m_firstClone;
            clone->frame->status = STATUS_CANCELLED;
            ReleaseCloneLocked(*clone);
            leftovers.push_back(clone);
        }
        // Buffers never taken, when the walk to STOP was refused.
        FlushLocked(STATUS_CANCELLED);
        // Set after the flush, so the frames it retired are still delivered before the loop ends.
        m_completionShutdown = true;
        if (onCompletionThread) {
            m_keepAlive = std::move(self);
        }
    }
    m_completionWake.notify_all();
    for (StreamPointerObject* clone : leftovers) {
        FreeClone(clone);
    }
    // Detaching lets the thread finish on its own, with m_keepAlive holding the stream alive.
    if (onCompletionThread) {
        m_completionThread.detach();
    } else if (m_completionThread.joinable()) {
        m_completionThread.join();
    }
}

}  // namespace kv::ks::detail
