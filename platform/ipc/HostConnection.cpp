/*
 * The client side of the device host. A HostConnection owns one socket, a reader thread started in
 * its constructor, and the tables that match replies to callers by tag. Synchronous requests go
 * through Call, which registers a Waiter, sends under the write lock and sleeps until ReadReplies
 * fills the Waiter. Stream reads register a StreamRead instead and are completed on the reader
 * thread into the caller's headers and buffers. Frame data travels through a per-pin PinRing, a
 * sealed memfd handed to the host once with MapRing, so only headers cross the socket. When the
 * socket ends, ReadReplies ends every pending call and read.
 */
#include "platform/ipc/HostConnection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/ipc/FrameSocket.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"

namespace kv::ipc {

namespace client = kv::ks::client;

namespace {

// Used by Serves so device names match regardless of case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Buffers a pin's ring holds: more reads than a client keeps queued.
constexpr std::size_t kRingSlots = 32;
constexpr ULONG kPage = 4096;

}  // namespace

// The meeting point for one synchronous call. answered is the predicate Call waits on; the reader
// thread sets it either with reply or, when the host is lost, with lost.
struct HostConnection::Waiter {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    bool lost = false;
    Reply reply;
};

// A pin's buffers shared with the host: a sealed memfd mapped here and in the host, cut in slots
// of one size.
class HostConnection::PinRing {
  public:
    // Create can fail partway through, so the mapping and the descriptor are each released only if
    // they exist.
    ~PinRing() {
        if (base != nullptr) {
            ::munmap(base, size);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool Create(ULONG slotBytes) {
        // Slots are rounded up to whole pages: a largest FrameExtent of 5000 gives 8192-byte slots
        // and a 256 KiB ring.
        slotSize = (slotBytes + kPage - 1) / kPage * kPage;
        size = std::size_t{slotSize} * kRingSlots;
        // Sealing against shrink and grow fixes the size both sides map, so neither can truncate
        // the file under the other's mapping; F_SEAL_SEAL freezes the seals themselves.
        fd = ::memfd_create("kvhost-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            return false;
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        base = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
        busy.assign(kRingSlots, false);
        return base != nullptr;
    }
    // A free slot's index, or -1.
    int Take() {
        // First-fit scan; the caller holds m_ringLock.
        for (std::size_t i = 0; i < busy.size(); ++i) {
            if (!busy[i]) {
                busy[i] = true;
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    int fd = -1;
    std::uint8_t* base = nullptr;
    std::size_t size = 0;
    ULONG slotSize = 0;
    std::vector<bool> busy;  // under the connection's ring lock
};

struct HostConnection::StreamRead {
    client::KsHandle pin = 0;
    std::uint8_t* headers = nullptr;  // the caller's
    ULONG headerSize = 0;
    // One ring slot per header, in header order. CompleteRead copies slot i into header i's Data
    // and then frees every slot.
    std::vector<int> slots;
    client::KsOverlapped* overlapped = nullptr;
    std::unique_ptr<client::KsOverlapped> waited;  // for a caller that waits
};

// The reader starts before any request is made, so the Hello in Connect already has a thread to
// deliver its reply.
HostConnection::HostConnection(int fd) : m_fd(fd) {
    m_reader = std::thread([this] { ReadReplies(); });
}

std::shared_ptr<HostConnection> HostConnection::Connect(const std::filesystem::path& socket,
                                                        std::string& why) {
    const int fd = ConnectTo(socket);
    if (fd < 0) {
        why = "no device host listens at " + socket.string();
        return nullptr;
    }
    std::shared_ptr<HostConnection> connection(new HostConnection(fd));
    Request hello;
    hello.op = Op::Hello;
    hello.version = kProtocolVersion;
    Reply reply;
    // Hello carries kProtocolVersion. A failed transport and a non-success status get different
    // messages.
    if (!connection->Call(hello, reply)) {
        why = "the device host at " + socket.string() + " refused the connection";
        // Returning null drops the only reference, so the destructor shuts the socket down and
        // joins the reader.
        return nullptr;
    }
    if (!NT_SUCCESS(reply.status)) {
        why = "the device host at " + socket.string() + " speaks another protocol version";
        return nullptr;
    }
    // The reply text lists the served device names, one per line; empty lines are skipped.
    std::istringstream lines(reply.text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            connection->m_devices.push_back(line);
        }
    }
    return connection;
}

// shutdown wakes the reader blocked in recv. The reader sees the end of the stream, ends pending
// work and exits, so join returns. close comes last so the descriptor number cannot be reused
// while the reader still uses it.
HostConnection::~HostConnection() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_reader.join();
    ::close(m_fd);
}

bool HostConnection::Serves(const std::string& device) const {
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const std::string& served) { return Lower(served) == Lower(device); });
}

// Tags come from one counter shared by calls and stream reads, so a reply's tag matches at most
// one entry in the two tables.
std::uint64_t HostConnection::NextTag() {
    std::lock_guard lock(m_stateLock);
    return m_nextTag++;
}

// The waiter is registered before the send, so a reply that arrives at once still finds it. m_lost
// is read under the same lock ReadReplies sets it under, so a call that starts after the host is
// lost fails instead of waiting forever.
bool HostConnection::Call(Request& request, Reply& reply, int passFd) {
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_stateLock);
        if (m_lost) {
            return false;
        }
        request.tag = m_nextTag++;
        m_waiting.emplace(request.tag, waiter);
    }
    bool sent = false;
    {
        std::lock_guard lock(m_writeLock);
        sent = SendFrame(m_fd, EncodeRequest(request), passFd);
    }
    if (!sent) {
        std::lock_guard lock(m_stateLock);
        // If the reader has already swapped the table out on loss, erase finds nothing and the
        // waiter is simply dropped.
        m_waiting.erase(request.tag);
        return false;
    }
    std::unique_lock lock(waiter->lock);
    // The predicate covers a reply that arrived before the wait began, as well as spurious
    // wake-ups.
    waiter->done.wait(lock, [&] { return waiter->answered; });
    // A reply with the right tag but a different op is treated as a failure.
    if (waiter->lost || waiter->reply.op != request.op) {
        return false;
    }
    reply = std::move(waiter->reply);
    return true;
}

void HostConnection::ReadReplies() {
    for (;;) {
        FrameHeader header;
        std::vector<std::uint8_t> payload;
        std::string why;
        Reply reply;
        // Any unreadable or unparsable frame ends the loop; a reply whose tag matches nothing is
        // dropped.
        if (ReadFrame(m_fd, header, payload, why) != FrameRead::Frame ||
            !ParseReply(header, payload, reply, why)) {
            break;
        }
        std::shared_ptr<Waiter> waiter;
        std::shared_ptr<StreamRead> read;
        {
            std::lock_guard lock(m_stateLock);
            if (auto found = m_waiting.find(reply.tag); found != m_waiting.end()) {
                waiter = std::move(found->second);
                m_waiting.erase(found);
            } else if (auto pending = m_reads.find(reply.tag); pending != m_reads.end()) {
                read = std::move(pending->second);
                m_reads.erase(pending);
            }
        }
        if (waiter != nullptr) {
            std::lock_guard lock(waiter->lock);
            waiter->reply = std::move(reply);
            waiter->answered = true;
            waiter->done.notify_all();
        } else if (read != nullptr) {
            CompleteRead(*read, reply);
        }
    }
    // The host is gone: every call and every read ends.
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiting;
    std::map<std::uint64_t, std::shared_ptr<StreamRead>> reads;
    {
        std::lock_guard lock(m_stateLock);
        m_lost = true;
        waiting.swap(m_waiting);
        reads.swap(m_reads);
    }
    for (auto& [tag, waiter] : waiting) {
        std::lock_guard lock(waiter->lock);
        waiter->lost = true;
        waiter->answered = true;
        waiter->done.notify_all();
    }
    for (auto& [tag, read] : reads) {
        Reply lost;
        // Pending reads complete with STATUS_DEVICE_NOT_CONNECTED; their slots are still freed in
        // CompleteRead.
        lost.status = STATUS_DEVICE_NOT_CONNECTED;
        CompleteRead(*read, lost);
    }
}

void HostConnection::CompleteRead(StreamRead& read, const Reply& reply) {
    // This is the byte size of the header array that was sent; a valid reply returns exactly that
    // many header bytes.
    const std::size_t length = read.slots.size() * read.headerSize;
    NTSTATUS status = reply.status;
    {
        std::lock_guard lock(m_ringLock);
        auto ring = m_rings.find(read.pin);
        // Headers come back only as many as were sent; the caller's Data pointers stay its own.
        if (reply.bytes.size() == length && ring != m_rings.end()) {
            for (std::size_t i = 0; i < read.slots.size(); ++i) {
                auto* mine = reinterpret_cast<KSSTREAM_HEADER*>(read.headers + i * read.headerSize);
                void* data = mine->Data;
                const ULONG extent = mine->FrameExtent;
                // The host's header overwrites the caller's, and then Data, FrameExtent and Size
                // are restored, because the Data sent held a ring offset rather than the caller's
                // pointer.
                std::memcpy(mine, reply.bytes.data() + i * read.headerSize, read.headerSize);
                mine->Data = data;
                mine->FrameExtent = extent;
                mine->Size = read.headerSize;
                // The one copy: from the ring the driver wrote to, into the caller's buffer.
                const ULONG used = std::min({mine->DataUsed, extent, ring->second->slotSize});
                mine->DataUsed = used;
                if (used != 0 && data != nullptr) {
                    std::memcpy(
                        data, ring->second->base + std::size_t{ring->second->slotSize} * read.slots[i], used);
                }
            }
        } else if (NT_SUCCESS(status)) {
            status = STATUS_DEVICE_NOT_CONNECTED;
        }
        // Slots are freed whatever the outcome, so a failed read does not shrink the ring.
        if (ring != m_rings.end()) {
            for (const int slot : read.slots) {
                ring->second->busy[static_cast<std::size_t>(slot)] = false;
            }
        }
    }
    // The overlapped is completed after the ring lock is released, with the host's returned count.
    read.overlapped->Complete(status, reply.returned);
}

// Returns the pin's existing ring if its slots are large enough. An existing ring with smaller
// slots refuses the read with STATUS_INVALID_BUFFER_SIZE instead of being replaced. Without a
// ring, one is built and its memfd is handed to the host.
HostConnection::PinRing* HostConnection::RingFor(client::KsHandle pin, ULONG slotSize, NTSTATUS& status) {
    {
        std::lock_guard lock(m_ringLock);
        if (auto found = m_rings.find(pin); found != m_rings.end()) {
            status = slotSize <= found->second->slotSize ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE;
            return NT_SUCCESS(status) ? found->second.get() : nullptr;
        }
    }
    auto ring = std::make_unique<PinRing>();
    if (!ring->Create(slotSize)) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    // Mapped without the ring lock held: the reader thread takes it for completions meanwhile.
    Request map;
    map.op = Op::MapRing;
    map.handle = pin;
    Reply reply;
    // The memfd goes with the MapRing frame as SCM_RIGHTS; on any failure the unique_ptr unmaps
    // and closes it here.
    if (!Call(map, reply, ring->fd)) {
        status = STATUS_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    status = reply.status;
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    std::lock_guard lock(m_ringLock);
    const auto [placed, inserted] = m_rings.try_emplace(pin, std::move(ring));
    if (!inserted) {
        // Another thread mapped a ring for the pin at the same time; the host keeps the last one.
        status = STATUS_INVALID_DEVICE_STATE;
        return nullptr;
    }
    return placed->second.get();
}

// Checks the caller's KSSTREAM_HEADER array and reserves one ring slot per header. It then sends a
// copy of the array with each Data rewritten to its slot's byte offset in the ring; the reader
// thread completes the read.
NTSTATUS HostConnection::ReadStream(client::KsHandle pin, void* headers, ULONG length, ULONG* returned,
                                    client::KsOverlapped* overlapped) {
    *returned = 0;
    auto* bytes = static_cast<std::uint8_t*>(headers);
    ULONG headerSize = 0;
    if (headers == nullptr || length < sizeof(KSSTREAM_HEADER)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // The first header's Size sets the stride for all of them, so a length of 3 × headerSize holds
    // three headers, and each must repeat that Size.
    std::memcpy(&headerSize, bytes, sizeof(headerSize));
    if (headerSize < sizeof(KSSTREAM_HEADER) || headerSize > kMaxHeaderSize || headerSize % 8 != 0 ||
        length % headerSize != 0 || length / headerSize > kMaxReadHeaders) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    const ULONG count = length / headerSize;
    ULONG largest = 0;
    for (ULONG i = 0; i < count; ++i) {
        KSSTREAM_HEADER header;
        std::memcpy(&header, bytes + i * headerSize, sizeof(header));
        if (header.Size != headerSize) {
            return STATUS_INVALID_PARAMETER;
        }
        largest = std::max(largest, header.FrameExtent);
    }
    auto read = std::make_shared<StreamRead>();
    read->pin = pin;
    read->headers = bytes;
    read->headerSize = headerSize;
    if (overlapped == nullptr) {
        read->waited = std::make_unique<client::KsOverlapped>();
        overlapped = read->waited.get();
    }
    read->overlapped = overlapped;
    overlapped->Reset();
    Request request;
    request.op = Op::ReadStream;
    request.handle = pin;
    request.input.assign(bytes, bytes + length);
    NTSTATUS status = STATUS_SUCCESS;
    // A minimum of one byte means a read whose extents are all zero still gets a ring with
    // one-page slots.
    PinRing* ring = RingFor(pin, std::max<ULONG>(largest, 1), status);
    if (ring == nullptr) {
        return status;
    }
    {
        std::lock_guard lock(m_ringLock);
        for (ULONG i = 0; i < count; ++i) {
            const int slot = ring->Take();
            // If there are not enough free slots, the ones already taken are released and the
            // whole read is refused before anything is sent.
            if (slot < 0) {
                for (const int taken : read->slots) {
                    ring->busy[static_cast<std::size_t>(taken)] = false;
                }
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            read->slots.push_back(slot);
            // The offset is stored as 64 bits in the copy's Data field; for example, slot 3 of
            // 8192-byte slots is 24576. The caller's own headers keep their pointers.
            const std::uint64_t offset = std::uint64_t{ring->slotSize} * static_cast<std::uint64_t>(slot);
            std::memcpy(request.input.data() + i * headerSize + offsetof(KSSTREAM_HEADER, Data), &offset,
                        sizeof(offset));
        }
    }
    bool registered = false;
    {
        std::lock_guard lock(m_stateLock);
        // After the host is lost nothing is registered, and the read completes at once below as
        // disconnected.
        if (!m_lost) {
            request.tag = m_nextTag++;
            m_reads.emplace(request.tag, read);
            registered = true;
        }
    }
    if (registered) {
        // A send that fails means the socket is gone: the reader sees it and completes the read.
        std::lock_guard lock(m_writeLock);
        SendFrame(m_fd, EncodeRequest(request));
    } else {
        Reply lost;
        lost.status = STATUS_DEVICE_NOT_CONNECTED;
        CompleteRead(*read, lost);
    }
    // A caller without its own overlapped blocks here until CompleteRead signals the internal one;
    // read keeps that overlapped alive while it waits.
    if (read->waited != nullptr) {
        return read->waited->Wait(returned);
    }
    return STATUS_PENDING;
}

// Closing a pin drops its ring. Closing a filter drops the rings of every pin created on it, found
// through the pin-to-filter map that CreatePin fills. Erasing a ring unmaps it and closes its
// memfd.
void HostConnection::DropRings(client::KsHandle closed) {
    std::lock_guard lock(m_ringLock);
    for (auto it = m_pinFilters.begin(); it != m_pinFilters.end();) {
        if (it->first == closed || it->second == closed) {
            m_rings.erase(it->first);
            it = m_pinFilters.erase(it);
        } else {
            ++it;
        }
    }
}

NTSTATUS HostConnection::Status(std::string& json) {
    Request request;
    request.op = Op::Status;
    Reply reply;
    if (!Call(request, reply)) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    json = reply.text;
    return reply.status;
}

// An empty list stands for both a failure and a device with no matching filters; a null category
// leaves request.category at its default.
std::vector<client::FilterInterface> HostConnection::EnumerateFilters(const GUID* category) {
    Request request;
    request.op = Op::Enumerate;
    request.text = m_device;
    if (category != nullptr) {
        request.category = *category;
    }
    Reply reply;
    std::vector<WireInterface> found;
    std::vector<client::FilterInterface> interfaces;
    if (!Call(request, reply) || !NT_SUCCESS(reply.status) || !ParseInterfaces(reply.bytes, found)) {
        return interfaces;
    }
    for (auto& one : found) {
        interfaces.push_back(
            {std::move(one.path), one.category, std::move(one.reference), std::move(one.deviceInstance)});
    }
    return interfaces;
}

NTSTATUS HostConnection::OpenFilter(const std::string& path, client::KsHandle* filter) {
    *filter = client::kInvalidKsHandle;
    // Empty or over-long paths fail locally without a round trip.
    if (path.empty() || path.size() > kMaxText) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    Request request;
    request.op = Op::OpenFilter;
    request.text = path;
    Reply reply;
    if (!Call(request, reply)) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (NT_SUCCESS(reply.status)) {
        *filter = reply.handle;
    }
    return reply.status;
}

NTSTATUS HostConnection::CloseHandle(client::KsHandle handle) {
    if (handle == client::kInvalidKsHandle) {
        return STATUS_INVALID_HANDLE;
    }
    Request request;
    request.op = Op::Close;
    request.handle = handle;
    Reply reply;
    const NTSTATUS status = Call(request, reply) ? reply.status : STATUS_DEVICE_NOT_CONNECTED;
    // The host answers the close after every read of the pin has completed: the rings are idle.
    DropRings(handle);
    return status;
}

NTSTATUS HostConnection::DeviceIoControl(client::KsHandle handle, ULONG ioControlCode, const void* in,
                                         ULONG inLength, void* out, ULONG outLength, ULONG* returned,
                                         client::KsOverlapped* overlapped) {
    ULONG bytes = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // A non-zero length with a null buffer is refused before any request is made.
    if ((inLength != 0 && in == nullptr) || (outLength != 0 && out == nullptr)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (ioControlCode == IOCTL_KS_READ_STREAM) {
        status = ReadStream(handle, out, outLength, &bytes, overlapped);
        if (returned != nullptr) {
            *returned = bytes;
        }
        // PENDING means the reader thread will complete the caller's overlapped. Without an
        // overlapped, the status is already final from the internal wait.
        if (status == STATUS_PENDING || overlapped == nullptr) {
            return status;
        }
        // Refused before it was sent: the overlapped reports the refusal as well.
        overlapped->Reset();
        overlapped->Complete(status, bytes);
        return status;
    } else if (ioControlCode != IOCTL_KS_PROPERTY) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (inLength > kMaxInput || outLength > kMaxValue) {
        status = STATUS_INVALID_BUFFER_SIZE;
    } else {
        Request request;
        request.op = Op::Property;
        request.handle = handle;
        const auto* input = static_cast<const std::uint8_t*>(in);
        const auto* value = static_cast<const std::uint8_t*>(out);
        request.input.assign(input, input + inLength);
        // The caller's out buffer goes along as well, so the host sees its current contents as the
        // property value.
        request.value.assign(value, value + outLength);
        Reply reply;
        if (!Call(request, reply)) {
            status = STATUS_DEVICE_NOT_CONNECTED;
        } else {
            status = reply.status;
            bytes = reply.returned;
            // Never more than the caller's buffer, whatever the reply carries.
            const std::size_t copy = std::min<std::size_t>(reply.bytes.size(), outLength);
            if (copy != 0) {
                std::memcpy(out, reply.bytes.data(), copy);
            }
        }
    }
    // A property request finishes before this point, but an overlapped is still reset and
    // completed, so callers can treat reads and properties alike.
    if (overlapped != nullptr) {
        overlapped->Reset();
        overlapped->Complete(status, bytes);
    }
    if (returned != nullptr) {
        *returned = bytes;
    }
    return status;
}

NTSTATUS HostConnection::CreatePin(client::KsHandle filter, const KSPIN_CONNECT* connect, ULONG connectLength,
                                   ACCESS_MASK access, client::KsHandle* pin) {
    *pin = client::kInvalidKsHandle;
    if (connect == nullptr || connectLength > kMaxInput) {
        return STATUS_INVALID_PARAMETER;
    }
    Request request;
    request.op = Op::CreatePin;
    request.handle = filter;
    request.access = access;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(connect);
    request.input.assign(bytes, bytes + connectLength);
    Reply reply;
    if (!Call(request, reply)) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (NT_SUCCESS(reply.status)) {
        *pin = reply.handle;
        std::lock_guard lock(m_ringLock);
        // Recorded so that closing either this pin or its filter later drops the pin's ring.
        m_pinFilters[reply.handle] = filter;
    }
    return reply.status;
}

}  // namespace kv::ipc
