// A client's connection to the device host: the kernel-streaming calls of this process carried to
// the host as request frames. A reader thread takes the replies in: a call's reply wakes the call,
// a read-stream completion copies the frames from the pin's ring (memory the host maps as well)
// into the caller's buffers and completes its overlapped.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/WireProtocol.h"
#include "platform/ks/client/RemoteRequests.h"

namespace kv::ipc {

class HostConnection : public kv::ks::client::RemoteRequests {
  public:
    // Connects and greets the host; null with `why` when no host answers at `socket`.
    static std::shared_ptr<HostConnection> Connect(const std::filesystem::path& socket, std::string& why);
    ~HostConnection() override;
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // The devices the host runs, as its --devices named them.
    const std::vector<std::string>& Devices() const { return m_devices; }
    // Whether the host runs `device` (names compare without regard to case).
    bool Serves(const std::string& device) const;
    // Restricts the filters listed to those of `device` (one of Devices()).
    void SelectDevice(const std::string& device) { m_device = device; }
    // The host's state as JSON text.
    NTSTATUS Status(std::string& json);

    std::vector<kv::ks::client::FilterInterface> EnumerateFilters(const GUID* category) override;
    NTSTATUS OpenFilter(const std::string& path, kv::ks::client::KsHandle* filter) override;
    NTSTATUS CloseHandle(kv::ks::client::KsHandle handle) override;
    NTSTATUS DeviceIoControl(kv::ks::client::KsHandle handle, ULONG ioControlCode, const void* in,
                             ULONG inLength, void* out, ULONG outLength, ULONG* returned,
                             kv::ks::client::KsOverlapped* overlapped) override;
    NTSTATUS CreatePin(kv::ks::client::KsHandle filter, const KSPIN_CONNECT* connect, ULONG connectLength,
                       ACCESS_MASK access, kv::ks::client::KsHandle* pin) override;

  private:
    struct Waiter;
    struct StreamRead;
    class PinRing;

    explicit HostConnection(int fd);
    // Sends the request (with `passFd`) and waits for its reply; false when the host is gone.
    bool Call(Request& request, Reply& reply, int passFd = -1);
    std::uint64_t NextTag();
    void ReadReplies();
    void CompleteRead(StreamRead& read, const Reply& reply);
    NTSTATUS ReadStream(kv::ks::client::KsHandle pin, void* headers, ULONG length, ULONG* returned,
                        kv::ks::client::KsOverlapped* overlapped);
    PinRing* RingFor(kv::ks::client::KsHandle pin, ULONG slotSize, NTSTATUS& status);
    void DropRings(kv::ks::client::KsHandle closed);

    int m_fd = -1;
    std::mutex m_writeLock;
    std::mutex m_stateLock;
    std::uint64_t m_nextTag = 1;
    bool m_lost = false;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> m_waiting;
    std::map<std::uint64_t, std::shared_ptr<StreamRead>> m_reads;
    std::mutex m_ringLock;
    std::map<kv::ks::client::KsHandle, std::unique_ptr<PinRing>> m_rings;
    std::map<kv::ks::client::KsHandle, kv::ks::client::KsHandle> m_pinFilters;  // pin -> filter
    std::vector<std::string> m_devices;
    std::string m_device;
    std::thread m_reader;
};

}  // namespace kv::ipc
