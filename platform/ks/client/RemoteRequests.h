// The seam between the client calls and a device host in another process: with a remote set, every
// call of KsClient.h goes to it unchanged instead of to the driver in this process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ks/client/KsClient.h"

namespace kv::ks::client {

// Where the calls go when another process (a device host) runs the driver: every client call is
// handed to it unchanged. With none set, the driver runs in this process.
class RemoteRequests {
  public:
    virtual ~RemoteRequests() = default;
    virtual std::vector<FilterInterface> EnumerateFilters(const GUID* category) = 0;
    virtual NTSTATUS OpenFilter(const std::string& path, KsHandle* filter) = 0;
    virtual NTSTATUS CloseHandle(KsHandle handle) = 0;
    virtual NTSTATUS DeviceIoControl(KsHandle handle, ULONG ioControlCode, const void* in, ULONG inLength,
                                     void* out, ULONG outLength, ULONG* returned,
                                     KsOverlapped* overlapped) = 0;
    virtual NTSTATUS CreatePin(KsHandle filter, const KSPIN_CONNECT* connect, ULONG connectLength,
                               ACCESS_MASK access, KsHandle* pin) = 0;
};
// Sends the calls of this process to `remote` (null: back to the driver in this process). Set it
// before the first call and keep it while handles it gave are open.
void RouteCalls(std::shared_ptr<RemoteRequests> remote);

}  // namespace kv::ks::client
