/*
 * Serves one pin's read-stream requests against a ring that the client supplies. MapRing maps a
 * sealed memfd, and Read checks each request's headers, points their Data fields into the mapping
 * and issues the read. A completion thread, started by the constructor, replies to the queued
 * reads strictly in queue order, and Reply restores the client's offsets before sending. m_lock
 * guards the ring, the queue and the frame count that the caller's thread and the completion
 * thread share.
 */
#include "tools/kvhostd/PinStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"

namespace kvhostd {

namespace {

// A client that shrank its ring under the host's mapping would fault the host: only a ring whose
// size is sealed is mapped.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
// Reads a pin may have queued at once per client.
constexpr std::size_t kMaxPending = 64;

}  // namespace

PinStream::PinStream(kv::ks::client::KsHandle pin, SendReply send)
    : m_pin(pin), m_send(std::move(send)), m_completions([this] { CompleteInOrder(); }) {}

PinStream::~PinStream() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread returns only once m_stopping is set and the queue is empty, so this join waits
    // for every queued read to complete.
    m_completions.join();
    if (m_ring != nullptr) {
        ::munmap(m_ring, m_ringSize);
    }
}

NTSTATUS PinStream::MapRing(int fd) {
    struct stat info{};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    NTSTATUS status = STATUS_SUCCESS;
    if (::fstat(fd, &info) != 0 || seals < 0 || (seals & kRequiredSeals) != kRequiredSeals) {
        status = STATUS_INVALID_PARAMETER;
    } else if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kv::ipc::kMaxRing) {
        status = STATUS_INVALID_BUFFER_SIZE;
    }
    std::lock_guard lock(m_lock);
    // The ring cannot be replaced while reads are queued, because their headers point into the
    // current mapping.
    if (NT_SUCCESS(status) && !m_pending.empty()) {
        status = STATUS_INVALID_DEVICE_STATE;
    }
    if (NT_SUCCESS(status)) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            // The old ring is unmapped only after the new one is mapped, so a failed mmap leaves
            // the earlier ring in use.
            if (m_ring != nullptr) {
                ::munmap(m_ring, m_ringSize);
            }
            m_ring = static_cast<std::uint8_t*>(mapped);
            m_ringSize = size;
        }
    }
    ::close(fd);
    return status;
}

NTSTATUS PinStream::Validate(const kv::ipc::Request& request, Pending& pending) const {
    const std::size_t length = request.input.size();
    if (m_ring == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (length < sizeof(KSSTREAM_HEADER)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    ULONG headerSize = 0;
    std::memcpy(&headerSize, request.input.data(), sizeof(headerSize));
    // For example, with a headerSize of 80, 240 bytes of input hold three headers, at 0, 80 and
    // 160, while 250 bytes fail. The multiple of 8 lets the headers sit in a uint64_t array of
    // exactly length / 8 words.
    if (headerSize < sizeof(KSSTREAM_HEADER) || headerSize > kv::ipc::kMaxHeaderSize || headerSize % 8 != 0 ||
        length % headerSize != 0 || length / headerSize > kv::ipc::kMaxReadHeaders) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    pending.headerSize = headerSize;
    pending.headers = std::make_unique<std::uint64_t[]>(length / 8);
    std::memcpy(pending.headers.get(), request.input.data(), length);
    auto* bytes = reinterpret_cast<std::uint8_t*>(pending.headers.get());
    for (std::size_t at = 0; at < length; at += headerSize) {
        auto* header = reinterpret_cast<KSSTREAM_HEADER*>(bytes + at);
        std::uint64_t offset = 0;
        std::memcpy(&offset, &header->Data, sizeof(offset));
        // offset is checked first, so m_ringSize - offset cannot wrap: with a 4096-byte ring and
        // offset 4000, a FrameExtent of 96 passes and 97 fails.
        if (header->Size != headerSize || offset > m_ringSize || header->FrameExtent > m_ringSize - offset) {
            return STATUS_INVALID_PARAMETER;
        }
        pending.offsets.push_back(offset);
        // The driver now sees a host address inside the ring, while the client's offset is kept in
        // `offsets` for Reply.
        header->Data = m_ring + offset;
    }
    return STATUS_SUCCESS;
}

void PinStream::Reply(Pending& pending, NTSTATUS status, ULONG returned) {
    kv::ipc::Reply reply;
    reply.op = kv::ipc::Op::ReadStream;
    reply.tag = pending.tag;
    reply.status = status;
    reply.returned = returned;
    if (pending.headers != nullptr) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(pending.headers.get());
        std::uint64_t frames = 0;
        for (std::size_t i = 0; i < pending.offsets.size(); ++i) {
            auto* header = reinterpret_cast<KSSTREAM_HEADER*>(bytes + i * pending.headerSize);
            // A buffer counts as a frame only if the driver put data in it, and m_frames grows
            // only for successful reads.
            frames += header->DataUsed != 0 ? 1 : 0;
            // The client learns where its data is, never where the host mapped it.
            const std::uint64_t offset = pending.offsets[i];
            std::memcpy(&header->Data, &offset, sizeof(offset));
        }
        reply.bytes.assign(bytes, bytes + pending.offsets.size() * pending.headerSize);
        if (NT_SUCCESS(status)) {
            std::lock_guard lock(m_lock);
            m_frames += frames;
        }
    }
    m_send(reply);
}

void PinStream::Read(const kv::ipc::Request& request) {
    auto pending = std::make_unique<Pending>();
    pending->tag = request.tag;
    NTSTATUS status = STATUS_SUCCESS;
    {
        std::lock_guard lock(m_lock);
        status = m_pending.size() >= kMaxPending ? STATUS_INSUFFICIENT_RESOURCES : Validate(request, *pending);
    }
    if (!NT_SUCCESS(status)) {
        // Clearing offsets makes a refusal carry no header bytes, even if Validate had already
        // copied some.
        pending->offsets.clear();
        Reply(*pending, status, 0);
        return;
    }
    pending->done = std::make_unique<kv::ks::client::KsOverlapped>();
    ULONG returned = 0;
    const auto length = static_cast<ULONG>(request.input.size());
    // The lock is held across the ioctl and the push, so requests enter the queue in the order
    // they were issued to the pin.
    std::lock_guard lock(m_lock);
    status = kv::ks::client::KsDeviceIoControl(m_pin, IOCTL_KS_READ_STREAM, nullptr, 0, pending->headers.get(),
                                               length, &returned, pending->done.get());
    // Completed or refused at once, it still goes through the queue: replies keep the pin's order.
    if (status != STATUS_PENDING) {
        pending->done->Complete(status, returned);
    }
    m_pending.push_back(std::move(pending));
    m_changed.notify_all();
}

void PinStream::CompleteInOrder() {
    for (;;) {
        Pending* front = nullptr;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) {
                return;
            }
            // Only the front is waited on; later reads that finish first wait their turn, which
            // keeps the replies in queue order.
            front = m_pending.front().get();
        }
        ULONG returned = 0;
        const NTSTATUS status = front->done->Wait(&returned);
        Reply(*front, status, returned);
        std::lock_guard lock(m_lock);
        // The entry is popped only after its reply is sent, so MapRing still sees a read pending
        // while its headers are in use.
        m_pending.pop_front();
    }
}

std::uint64_t PinStream::Frames() const {
    std::lock_guard lock(m_lock);
    return m_frames;
}

}  // namespace kvhostd
