// What kvcap learns of a device's pins through the client calls only: the filters of the hosted
// device, the standard pin property set on a filter handle (pin count, flow, category, ranges,
// data intersection), pin creation with a format, and the framing a created pin asks for. Nothing
// here reaches into the host's objects, so the same code serves a device in another process.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/client/KsClient.h"

namespace kvcap {

// A range or format kept 8-byte aligned, as the host hands them on; Size() is the bytes it holds.
class AlignedBytes {
  public:
    explicit AlignedBytes(size_t size) : m_words(size / 8 + 1, 0), m_size(size) {}
    AlignedBytes(const void* data, size_t size) : AlignedBytes(size) {
        if (size != 0) {
            std::memcpy(m_words.data(), data, size);
        }
    }
    void* Data() { return m_words.data(); }
    const void* Data() const { return m_words.data(); }
    size_t Size() const { return m_size; }
    template <typename T>
    T* As() {
        return m_size >= sizeof(T) ? reinterpret_cast<T*>(m_words.data()) : nullptr;
    }
    template <typename T>
    const T* As() const {
        return m_size >= sizeof(T) ? reinterpret_cast<const T*>(m_words.data()) : nullptr;
    }

  private:
    std::vector<LONGLONG> m_words;
    size_t m_size;
};

// One filter of the hosted device (one per factory, in factory order): the index info shows it
// under, its interface path and its reference string.
struct DeviceFilter {
    ULONG index = 0;
    std::string path;
    std::string reference;
};
std::vector<DeviceFilter> DeviceFilters();

// The pin property set on an open filter handle; each answers the request's status.
NTSTATUS QueryPinCount(kv::ks::client::KsHandle filter, ULONG* count);
NTSTATUS QueryPinDataFlow(kv::ks::client::KsHandle filter, ULONG pinId, KSPIN_DATAFLOW* flow);
// STATUS_NOT_FOUND for a pin without a category.
NTSTATUS QueryPinCategory(kv::ks::client::KsHandle filter, ULONG pinId, GUID* category);
// The pin's ranges in its order, each checked to lie inside the reply.
NTSTATUS QueryPinRanges(kv::ks::client::KsHandle filter, ULONG pinId, std::vector<AlignedBytes>* ranges);

// The pin's data intersection with one caller range, offered a format buffer of `bufferSize`
// bytes: the status, the format's size (also the size needed with STATUS_BUFFER_OVERFLOW or
// STATUS_BUFFER_TOO_SMALL) and, on success, the format.
struct Intersection {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG size = 0;
    std::vector<LONGLONG> bytes;  // the format, 8-byte aligned
};
Intersection IntersectPinRange(kv::ks::client::KsHandle filter, ULONG pinId, const AlignedBytes& callerRange,
                               ULONG bufferSize);

// Creates pin `pinId` connected to the application (standard interface and medium) with `format`.
NTSTATUS ConnectPin(kv::ks::client::KsHandle filter, ULONG pinId, const void* format, ULONG formatSize,
                    ACCESS_MASK access, kv::ks::client::KsHandle* pin);

// The first framing item a created pin asks for.
struct PinFraming {
    ULONG frames = 0;
    ULONG frameSize = 0;
};
std::optional<PinFraming> QueryPinFraming(kv::ks::client::KsHandle pin);

}  // namespace kvcap
