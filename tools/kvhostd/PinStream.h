// A hosted pin's read-stream requests from its client: the client's ring of buffers mapped here,
// each request's headers pointed into the ring, and the completions sent back in the order the
// pin completes them. The driver writes the frames straight into the ring; nothing is copied here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ipc/WireProtocol.h"
#include "platform/ks/client/KsClient.h"

namespace kvhostd {

class PinStream {
  public:
    using SendReply = std::function<void(const kv::ipc::Reply&)>;
    PinStream(kv::ks::client::KsHandle pin, SendReply send);
    // Close the pin first: its close ends the requests still queued, which this waits for.
    ~PinStream();
    PinStream(const PinStream&) = delete;
    PinStream& operator=(const PinStream&) = delete;

    // Maps the client's ring (a sealed memfd, which this takes).
    NTSTATUS MapRing(int fd);
    // Queues a read; its reply is sent now (a refusal) or when it completes.
    void Read(const kv::ipc::Request& request);
    // Buffers completed with data.
    std::uint64_t Frames() const;

  private:
    struct Pending {
        std::uint64_t tag = 0;
        std::unique_ptr<std::uint64_t[]> headers;
        std::vector<std::uint64_t> offsets;  // each header's place in the ring, as the client gave it
        ULONG headerSize = 0;
        std::unique_ptr<kv::ks::client::KsOverlapped> done;
    };
    NTSTATUS Validate(const kv::ipc::Request& request, Pending& pending) const;
    void Reply(Pending& pending, NTSTATUS status, ULONG returned);
    void CompleteInOrder();

    kv::ks::client::KsHandle m_pin;
    SendReply m_send;
    std::uint8_t* m_ring = nullptr;
    std::size_t m_ringSize = 0;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Pending>> m_pending;
    bool m_stopping = false;
    std::uint64_t m_frames = 0;
    std::thread m_completions;
};

}  // namespace kvhostd
