// The emulated device's streaming IN endpoints: packets from the stream source through the armed
// transport faults, and the cable pulled.
#include <algorithm>

#include "emulator/UsbDevice.h"

namespace kv::emu {

// A call already under way keeps its own reference. A null source makes packets that pass the
// endpoint checks come back empty.
void UsbDevice::SetStreamSource(std::shared_ptr<StreamSource> source) {
    std::lock_guard lock(m_lock);
    m_stream = std::move(source);
}

// Nothing here clears the flag; StreamIn also sets it when the unplug-after fault runs out.
void UsbDevice::Unplug() {
    std::lock_guard lock(m_lock);
    m_unplugged = true;
}

bool UsbDevice::Unplugged() const {
    std::lock_guard lock(m_lock);
    return m_unplugged;
}

// Each call advances the generator, so which packets meet a fault depends on every earlier roll. A
// percent of 100 or more always hits.
bool UsbDevice::Roll(unsigned percent) {
    // xorshift32: the same faults on every run.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return m_random % 100 < percent;
}

InPacket UsbDevice::StreamIn(std::uint8_t address, std::uint64_t microframe, bool firstOfTransfer,
                             std::span<std::uint8_t> room) {
    StreamRequest request;
    std::shared_ptr<StreamSource> source;
    bool bulk = false;
    {
        std::lock_guard lock(m_lock);
        if (m_unplugged) {
            return {InStatus::Gone};
        }
        const StreamFaults& faults = m_faults.Stream();
        // Timed from the first packet asked for after the fault is armed, at 8000 microframes a
        // second. With 2 seconds, microframe first+16000 and every later call report Gone.
        if (faults.unplugAfterSeconds.has_value()) {
            if (!m_firstStreamMicroframe.has_value()) {
                m_firstStreamMicroframe = microframe;
            }
            if (microframe - *m_firstStreamMicroframe >= *faults.unplugAfterSeconds * std::uint64_t{8000}) {
                m_unplugged = true;
                return {InStatus::Gone};
            }
        }
        const EndpointLayout* endpoint = ActiveEndpoint(address);
        if (endpoint == nullptr || (address & 0x80) == 0 || m_halted.count(address) != 0) {
            return {InStatus::Stalled};
        }
        // Counts only the first packets of transfers, and only while the fault is armed and the
        // endpoint has not yet stalled for it. With 3, the fourth transfer halts the endpoint, and
        // this happens once per endpoint.
        if (firstOfTransfer && faults.stallAfterTransfers.has_value() && m_stalledOnce.count(address) == 0 &&
            ++m_streamTransfers[address] > *faults.stallAfterTransfers) {
            m_stalledOnce.insert(address);
            m_halted.insert(address);
            return {InStatus::Stalled};
        }
        bulk = (endpoint->attributes & 0x03) == 0x02;
        // This is the USB 2.0 periodic encoding: wMaxPacketSize 0x1400 gives 3 transactions of
        // 1024, so 3072 bytes, and bInterval 4 gives one packet every 8 microframes. Bulk may fill
        // all the room each microframe.
        const unsigned transactions = 1 + ((endpoint->maxPacketSize >> 11) & 0x03);
        request.endpoint = address;
        request.microframe = microframe;
        request.maxBytes = bulk ? room.size() : (endpoint->maxPacketSize & 0x07FFu) * transactions;
        request.interval = bulk ? 1 : 1u << (std::clamp<unsigned>(endpoint->interval, 1, 16) - 1);
        request.faults = faults;
        source = m_stream;
    }
    // The source runs outside the device's lock; with none plugged in, the endpoint sends nothing
    // this interval.
    if (source == nullptr) {
        return {};
    }
    // One host controller asks at a time; the scratch keeps the bus free of allocations.
    thread_local std::vector<std::uint8_t> packet;
    source->Packet(request, packet);
    std::size_t length = packet.size();
    // Faults roll only on packets with data, in the order error, drop, short; a short packet keeps
    // 0 to length-1 bytes.
    if (length != 0) {
        std::lock_guard lock(m_lock);
        const StreamFaults& faults = m_faults.Stream();
        if (faults.errorPercent != 0 && Roll(faults.errorPercent)) {
            return {InStatus::Error};
        }
        if (faults.dropPercent != 0 && Roll(faults.dropPercent)) {
            return {};
        }
        if (faults.shortPercent != 0 && Roll(faults.shortPercent)) {
            length = m_random % length;
        }
    }
    const std::size_t kept = std::min(length, room.size());
    std::copy_n(packet.begin(), kept, room.begin());
    return {length > room.size() ? InStatus::Overrun : InStatus::Data, kept, true};
}

// StreamIn calls this under the lock. It scans each interface's selected alternate setting for the
// first endpoint with that address, and needs one m_alternates entry per interface. An
// unconfigured device or an out-of-range setting finds nothing.
const EndpointLayout* UsbDevice::ActiveEndpoint(std::uint8_t address) const {
    if (m_configuration == 0) {
        return nullptr;
    }
    for (std::size_t number = 0; number < m_config.interfaces.size(); ++number) {
        const std::vector<AlternateSettingLayout>& alternates = m_config.interfaces[number].alternates;
        if (m_alternates[number] >= alternates.size()) {
            continue;
        }
        for (const EndpointLayout& endpoint : alternates[m_alternates[number]].endpoints) {
            if (endpoint.address == address) {
                return &endpoint;
            }
        }
    }
    return nullptr;
}

}  // namespace kv::emu
