// Stream pointers over a pin's queue: the leading edge and the clones the minidriver takes of it.
#include <cstring>
#include <new>

#include "platform/ks/PinStream.h"

namespace kv::ks::detail {

// Treats the caller's KSSTREAM_POINTER as the StreamPointerObject that holds it. This needs the
// pointer member to sit at the object's address, and every pointer handed out here is an object's
// `pointer` member.
StreamPointerObject* ObjectOf(KSSTREAM_POINTER* pointer) {
    return reinterpret_cast<StreamPointerObject*>(pointer);
}

// Both offsets start at the header's Data and span its FrameExtent. Only a clone records its
// frame, because the edge's frame is looked up from the queue on each call. A null frame clears
// the header and both offsets.
void PinStream::Position(StreamPointerObject& object, QueuedFrame* frame) {
    KSSTREAM_POINTER& pointer = object.pointer;
    if (object.isClone) {
        object.frame = frame;
    }
    if (frame == nullptr) {
        pointer.StreamHeader = nullptr;
        pointer.OffsetIn = {};
        pointer.OffsetOut = {};
        return;
    }
    KSSTREAM_HEADER* header = frame->Header();
    pointer.StreamHeader = header;
    const KSSTREAM_POINTER_OFFSET offset{static_cast<UCHAR*>(header->Data), header->FrameExtent,
                                         header->FrameExtent};
    pointer.OffsetIn = offset;
    pointer.OffsetOut = offset;
}

// The leading edge is one object reused on every call. A closed stream or an empty queue returns
// null and leaves the edge unlocked. `state` only decides the locked flag.
KSSTREAM_POINTER* PinStream::LeadingEdge(KSSTREAM_POINTER_STATE state) {
    std::lock_guard lock(m_lock);
    QueuedFrame* frame = m_closed ? nullptr : EdgeFrameLocked();
    Position(m_edge, frame);
    if (frame == nullptr) {
        m_edge.locked = false;
        return nullptr;
    }
    m_edge.locked = state == KSSTREAM_POINTER_STATE_LOCKED;
    return &m_edge.pointer;
}

// Locking the edge repositions it on the current edge frame, since the queue may have moved while
// it was unlocked. A clone's frame is held by its reference, so locking a clone only sets the
// flag.
NTSTATUS PinStream::Lock(StreamPointerObject& object) {
    std::lock_guard lock(m_lock);
    if (!object.isClone) {
        QueuedFrame* frame = EdgeFrameLocked();
        if (frame == nullptr) {
            return STATUS_DEVICE_NOT_READY;
        }
        Position(m_edge, frame);
    }
    object.locked = true;
    return STATUS_SUCCESS;
}

// With eject, the edge passes its frame and moves to the next one, or is cleared when none is
// queued. Unlocking a clone never ejects.
void PinStream::Unlock(StreamPointerObject& object, bool eject) {
    std::lock_guard lock(m_lock);
    object.locked = false;
    if (!object.isClone && eject && EdgeFrameLocked() != nullptr) {
        PassEdgeLocked();
        Position(m_edge, EdgeFrameLocked());
    }
}

NTSTATUS PinStream::Advance(StreamPointerObject& object) {
    std::lock_guard lock(m_lock);
    // The edge returns STATUS_DEVICE_NOT_READY both when it has no frame to pass and when passing
    // leaves the queue empty; either way it ends unlocked.
    if (!object.isClone) {
        if (EdgeFrameLocked() == nullptr) {
            m_edge.locked = false;
            return STATUS_DEVICE_NOT_READY;
        }
        PassEdgeLocked();
        QueuedFrame* next = EdgeFrameLocked();
        Position(m_edge, next);
        if (next == nullptr) {
            m_edge.locked = false;
            return STATUS_DEVICE_NOT_READY;
        }
        return STATUS_SUCCESS;
    }
    // A clone steps by sequence number, and only numbers below m_nextSequence are queued. For
    // example, a clone on 5 with m_nextSequence 6 gets STATUS_DEVICE_NOT_READY and stays on frame
    // 5.
    const std::uint64_t nextSequence = object.frame->sequence + 1;
    if (nextSequence >= m_nextSequence) {
        return STATUS_DEVICE_NOT_READY;
    }
    QueuedFrame* previous = object.frame;
    QueuedFrame* next = FrameAt(nextSequence);
    // Takes the next frame's reference before dropping the old one; RetireLocked then acts on the
    // drop.
    ++next->references;
    Position(object, next);
    --previous->references;
    RetireLocked();
    return STATUS_SUCCESS;
}

NTSTATUS PinStream::Clone(StreamPointerObject& object, PFNKSSTREAMPOINTER cancel, ULONG contextSize,
                          KSSTREAM_POINTER** clone) {
    // The object and its context are allocated before m_lock is taken, so the lock is never held
    // across the allocator.
    auto* created = new (std::nothrow) StreamPointerObject{};
    if (created == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (contextSize != 0) {
        // The context is 16-byte aligned, zeroed, and becomes the clone's pointer.Context.
        created->context = ::operator new (contextSize, std::align_val_t{16}, std::nothrow);
        if (created->context == nullptr) {
            delete created;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(created->context, 0, contextSize);
    }
    std::unique_lock lock(m_lock);
    // A clone of a clone starts on that clone's frame; a clone of the edge starts on the current
    // edge frame.
    QueuedFrame* frame = object.isClone ? object.frame : (m_closed ? nullptr : EdgeFrameLocked());
    if (frame == nullptr) {
        // The lock is released first; `created` is not linked yet, so freeing it touches no shared
        // state.
        lock.unlock();
        FreeClone(created);
        return STATUS_DEVICE_NOT_READY;
    }
    created->owner = this;
    created->cancel = cancel;
    created->isClone = true;
    created->locked = true;
    KSSTREAM_POINTER& pointer = created->pointer;
    pointer.Context = created->context;
    pointer.Pin = m_pin;
    // Offset names OffsetOut on an output pin and OffsetIn otherwise.
    pointer.Offset = m_pin->DataFlow == KSPIN_DATAFLOW_OUT ? &pointer.OffsetOut : &pointer.OffsetIn;
    Position(*created, frame);
    // This reference keeps the frame queued until the clone advances off it or is deleted.
    ++frame->references;
    // Appends at the tail of the doubly linked clone list, so FirstClone and NextClone walk the
    // clones in creation order.
    created->previous = m_lastClone;
    (m_lastClone != nullptr ? m_lastClone->next : m_firstClone) = created;
    m_lastClone = created;
    *clone = &pointer;
    return STATUS_SUCCESS;
}

// Caller holds m_lock. Unlinks the clone, fixing the head or tail when it was at an end, then
// drops its frame reference.
void PinStream::ReleaseCloneLocked(StreamPointerObject& object) {
    (object.previous != nullptr ? object.previous->next : m_firstClone) = object.next;
    (object.next != nullptr ? object.next->previous : m_lastClone) = object.previous;
    object.previous = nullptr;
    object.next = nullptr;
    --object.frame->references;
    object.frame = nullptr;
    RetireLocked();
}

// The context is freed with the same alignment it was allocated with.
void PinStream::FreeClone(StreamPointerObject* object) {
    if (object->context != nullptr) {
        ::operator delete (object->context, std::align_val_t{16});
    }
    delete object;
}

// Deleting the edge does nothing; only clones belong to the caller. Memory is freed after the lock
// is released.
void PinStream::Delete(StreamPointerObject& object) {
    if (!object.isClone) {
        return;
    }
    {
        std::lock_guard lock(m_lock);
        ReleaseCloneLocked(object);
    }
    FreeClone(&object);
}

KSSTREAM_POINTER* PinStream::FirstClone() {
    std::lock_guard lock(m_lock);
    return m_firstClone != nullptr ? &m_firstClone->pointer : nullptr;
}

// The next link is read under m_lock because Delete rewrites links under it.
KSSTREAM_POINTER* PinStream::NextClone(StreamPointerObject& object) {
    std::lock_guard lock(m_lock);
    return object.next != nullptr ? &object.next->pointer : nullptr;
}

}  // namespace kv::ks::detail

using kv::ks::detail::ObjectOf;
using kv::ks::detail::StreamOf;

KSSTREAM_POINTER* KsPinGetLeadingEdgeStreamPointer(KSPIN* pin, KSSTREAM_POINTER_STATE state) {
    auto stream = StreamOf(pin);
    return stream ? stream->LeadingEdge(state) : nullptr;
}

NTSTATUS KsStreamPointerLock(KSSTREAM_POINTER* streamPointer) {
    if (streamPointer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each of these entry points dispatches to the PinStream the object names as its owner.
    auto* object = ObjectOf(streamPointer);
    return object->owner->Lock(*object);
}

void KsStreamPointerUnlock(KSSTREAM_POINTER* streamPointer, BOOLEAN eject) {
    if (streamPointer != nullptr) {
        auto* object = ObjectOf(streamPointer);
        object->owner->Unlock(*object, eject != FALSE);
    }
}

NTSTATUS KsStreamPointerAdvance(KSSTREAM_POINTER* streamPointer) {
    if (streamPointer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = ObjectOf(streamPointer);
    return object->owner->Advance(*object);
}

NTSTATUS KsStreamPointerClone(KSSTREAM_POINTER* streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                              ULONG contextSize, KSSTREAM_POINTER** cloneStreamPointer) {
    if (streamPointer == nullptr || cloneStreamPointer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *cloneStreamPointer = nullptr;
    auto* object = ObjectOf(streamPointer);
    return object->owner->Clone(*object, cancelCallback, contextSize, cloneStreamPointer);
}

void KsStreamPointerDelete(KSSTREAM_POINTER* streamPointer) {
    if (streamPointer != nullptr) {
        auto* object = ObjectOf(streamPointer);
        object->owner->Delete(*object);
    }
}

KSSTREAM_POINTER* KsPinGetFirstCloneStreamPointer(KSPIN* pin) {
    auto stream = StreamOf(pin);
    return stream ? stream->FirstClone() : nullptr;
}

KSSTREAM_POINTER* KsStreamPointerGetNextClone(KSSTREAM_POINTER* streamPointer) {
    if (streamPointer == nullptr) {
        return nullptr;
    }
    auto* object = ObjectOf(streamPointer);
    return object->owner->NextClone(*object);
}

// The second argument is ignored; the stream decides for itself how to attempt processing.
void KsPinAttemptProcessing(KSPIN* pin, BOOLEAN) {
    if (auto stream = StreamOf(pin)) {
        stream->AttemptProcessing();
    }
}
