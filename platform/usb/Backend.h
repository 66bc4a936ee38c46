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

class Backend {
  public:
    virtual ~Backend() = default;

    // One control transfer. `data` has exactly wLength bytes: for device-to-host requests the
    // device fills its start, for host-to-device requests it holds the bytes to send. Called from
    // any thread, one transfer at a time per device.
    virtual ControlResult ControlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

    // The symbolic name of the host controller, empty when it is not known.
    virtual std::u16string HostControllerName() = 0;
};

}  // namespace kv::usb
