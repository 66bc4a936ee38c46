// The emulated capture device as the USB host sees it: descriptors for any model of the family,
// the standard requests of the default control pipe (GET_DESCRIPTOR, SET_CONFIGURATION,
// SET_INTERFACE, GET_STATUS, CLEAR_FEATURE/SET_FEATURE endpoint halt, ...), vendor requests handed
// to the board behind the bridge, the packets of its streaming IN endpoints (from a stream source,
// the board's), fault injection and the USB trace. It knows nothing of the driver; the USB stack
// reaches it through platform/usb.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/ControlTrace.h"
#include "emulator/DeviceConfig.h"
#include "emulator/Faults.h"
#include "emulator/Wire.h"
#include "emulator/stream/StreamSource.h"

namespace kv::emu {

// The board behind the bridge: answers the vendor requests. Without one, every vendor request
// is stalled.
class VendorRequestHandler {
  public:
    virtual ~VendorRequestHandler() = default;
    // `data` holds wLength bytes as for UsbDevice::Control. Called without the device's lock, one
    // request at a time.
    virtual Reply OnVendorRequest(const Setup& setup, std::span<std::uint8_t> data) = 0;
    // The board's faults (Faults.h, IsBoardFault); false when it cannot show this one.
    virtual bool InjectFault(const Fault&) { return false; }
    virtual void ClearFaults() {}
};

class UsbDevice {
  public:
    explicit UsbDevice(DeviceConfig config = {});

    // One control request. `data` is the data stage: for device-to-host requests the device
    // writes its answer to the start of it, for host-to-device requests it holds the bytes sent.
    // Only the first wLength bytes are ever used.
    Reply Control(const Setup& setup, std::span<std::uint8_t> data);

    const DeviceConfig& Config() const { return m_config; }
    std::u16string HostControllerName() const;
    void SetHostControllerName(std::u16string name);
    void SetVendorHandler(std::shared_ptr<VendorRequestHandler> handler);
    void SetStreamSource(std::shared_ptr<StreamSource> source);

    // The device's packet for one service interval of the IN endpoint `address` (bus time
    // `microframe`), written to the start of `room`: what the stream source sends through the
    // armed transport faults. An endpoint outside the current settings, or a halted one, stalls;
    // bulk packets end their message. `firstOfTransfer` counts transfers for stall-after.
    InPacket StreamIn(std::uint8_t address, std::uint64_t microframe, bool firstOfTransfer,
                      std::span<std::uint8_t> room);
    // Pulls the cable: from now on every request and transfer fails as with a device gone.
    void Unplug();
    bool Unplugged() const;

    // Board faults go to the vendor handler; false when it cannot take them (none plugged in).
    bool InjectFault(const Fault& fault);
    // "NAME[=N]" as Faults.h lists; false with `error` set when the text names no fault or one
    // that nothing here can show.
    bool InjectFault(std::string_view text, std::string& error);
    void ClearFaults();
    ControlTrace& Trace() { return m_trace; }

    // The device's own state.
    std::uint8_t Configuration() const;
    std::optional<std::uint8_t> AlternateSetting(std::uint8_t interfaceNumber) const;
    bool EndpointHalted(std::uint8_t address) const;
    // Halts an endpoint of the current settings, as a transfer error would.
    void HaltEndpoint(std::uint8_t address);

  private:
    Reply StandardRequest(const Setup& setup, std::span<std::uint8_t> data);
    Reply GetStatus(const Setup& setup, std::span<std::uint8_t> data);
    Reply Feature(const Setup& setup, bool set);
    Reply GetDescriptor(const Setup& setup, std::span<std::uint8_t> data);
    Reply SetConfiguration(const Setup& setup);
    Reply GetInterface(const Setup& setup, std::span<std::uint8_t> data);
    Reply SetInterface(const Setup& setup);
    bool EndpointActive(std::uint8_t address) const;
    const EndpointLayout* ActiveEndpoint(std::uint8_t address) const;
    // Whether a packet meets a fault armed with `percent`; a fixed-seed sequence.
    bool Roll(unsigned percent);
    std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;

    const DeviceConfig m_config;
    const std::vector<std::uint8_t> m_deviceDescriptor;
    const std::vector<std::uint8_t> m_configurationDescriptor;

    mutable std::mutex m_lock;
    std::u16string m_hostControllerName;
    std::shared_ptr<VendorRequestHandler> m_vendor;
    FaultState m_faults;
    std::uint8_t m_configuration = 0;
    std::vector<std::uint8_t> m_alternates;
    std::set<std::uint8_t> m_halted;
    bool m_remoteWakeup = false;
    std::shared_ptr<StreamSource> m_stream;
    bool m_unplugged = false;
    std::optional<std::uint64_t> m_firstStreamMicroframe;
    std::map<std::uint8_t, unsigned> m_streamTransfers;
    std::set<std::uint8_t> m_stalledOnce;
    std::uint32_t m_random = 0x2545F491;

    ControlTrace m_trace;
};

}  // namespace kv::emu
