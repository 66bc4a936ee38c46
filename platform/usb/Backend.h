// What sits at the far end of the USB cable, seen at the wire: control transfers on the default
// pipe and the name of the host controller it hangs off. The physical device object turns URBs
// into these calls; the emulated device and real hardware are both reached through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::usb {

struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

enum class ControlStatus {
    Completed,  // handshake received; `bytes` moved in the data stage
    Stalled,    // the device refused the request
    NoAnswer,   // the device never answers; the request stays outstanding until cancelled
    Failed,     // the transfer broke down (device gone, bus error)
};

struct ControlResult {
    ControlStatus status = ControlStatus::Failed;
    std::size_t bytes = 0;
};

// What the device did in one service interval of a streaming IN endpoint.
enum class StreamStatus {
    Data,     // a packet of `bytes` bytes (0: the device had nothing this interval)
    Error,    // the packet arrived damaged (CRC, bit stuffing); its data is lost
    Overrun,  // the device sent more than the host's buffer had room for; `bytes` were kept
    Stalled,  // the endpoint is halted
    Gone,     // the device has left the bus
};

struct StreamPacket {
    StreamStatus status = StreamStatus::Data;
    std::size_t bytes = 0;
    // Bulk: the packet ended the device's message (a short packet), which ends the transfer.
    bool endOfMessage = true;
};

// One service interval of a streaming IN endpoint on which the host has a transfer waiting.
struct StreamInterval {
    std::uint8_t endpoint = 0;     // address, bit 7 set
    std::uint64_t microframe = 0;  // bus time: 125 us units of the platform clock
    bool firstOfTransfer = false;  // the first interval served for a new transfer
};

// A streaming transfer the host controller completed, for the device's trace.
struct CompletedTransfer {
    bool isochronous = true;
    std::uint8_t endpoint = 0;
    std::uint32_t packets = 0;  // isochronous packets (0 for bulk)
    std::uint32_t bytes = 0;
    std::int32_t usbdStatus = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // One control transfer. `data` has exactly wLength bytes: for device-to-host requests the
    // device fills its start, for host-to-device requests it holds the bytes to send. Called from
    // any thread, one transfer at a time per device.
    virtual ControlResult ControlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

    // The symbolic name of the host controller, empty when it is not known.
    virtual std::u16string HostControllerName() = 0;

    // The device's packet for one service interval, written to the start of `room`. Intervals
    // the host does not ask for are lost to the device, as on the bus. Called from the host
    // controller's thread only. A device without streaming endpoints sends nothing.
    virtual StreamPacket StreamIn(const StreamInterval&, std::span<std::uint8_t>) { return {}; }
    virtual void TransferCompleted(const CompletedTransfer&) {}
};

}  // namespace kv::usb
