/*
 * Answers control requests for an emulated USB device. Each request first passes the fault state.
 * Standard requests are then served here from the prebuilt descriptors and the configuration,
 * alternate-setting and halt state, while vendor requests go to the installed handler. State is
 * guarded by m_lock, but the handler is called through a copy of its shared pointer with the lock
 * released, so a handler that calls back into the device does not deadlock. Every request ends up
 * in the trace, whatever its outcome.
 */
#include "emulator/UsbDevice.h"

#include <algorithm>
#include <cstring>

#include "emulator/Descriptors.h"

namespace kv::emu {

namespace {

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;
constexpr std::uint16_t kEndpointHalt = 0x0000;
constexpr std::uint16_t kDeviceRemoteWakeup = 0x0001;

// Copies only what fits the host's buffer. A host asking for 8 bytes of the 18-byte device
// descriptor gets those 8 bytes and Ack(8).
Reply Answer(std::span<std::uint8_t> data, std::span<const std::uint8_t> answer) {
    const std::size_t length = std::min(data.size(), answer.size());
    std::copy_n(answer.begin(), length, data.begin());
    return Reply::Ack(length);
}

}  // namespace

// Descriptors are built once here, or taken verbatim from the config's overrides. m_alternates
// starts at setting 0 for every interface.
UsbDevice::UsbDevice(DeviceConfig config)
    : m_config(std::move(config)),
      m_deviceDescriptor(m_config.deviceDescriptor.value_or(BuildDeviceDescriptor(m_config))),
      m_configurationDescriptor(
          m_config.configurationDescriptor.value_or(BuildConfigurationDescriptor(m_config))),
      m_hostControllerName(m_config.hostControllerName),
      m_alternates(m_config.interfaces.size(), 0) {}

Reply UsbDevice::Control(const Setup& setup, std::span<std::uint8_t> data) {
    // Clipping to wLength keeps standard answers and the vendor handler within what the host asked
    // for. It also bounds what the trace records for host-to-device data.
    data = data.first(std::min<std::size_t>(data.size(), setup.length));
    Reply reply = Reply::Stall();
    std::shared_ptr<VendorRequestHandler> vendor;
    bool toVendor = false;
    {
        std::lock_guard lock(m_lock);
        // An unplugged device skips OnControlRequest, so armed countdowns stop advancing.
        switch (m_unplugged ? ControlFate::Gone : m_faults.OnControlRequest()) {
            case ControlFate::Gone:
                reply = Reply{Outcome::Gone, 0};
                break;
            case ControlFate::NeverAnswer:
                reply = Reply{Outcome::NoAnswer, 0};
                break;
            case ControlFate::Stall:
                break;
            case ControlFate::Normal:
                // Requests of any other type, and vendor requests with no handler installed, keep
                // the default stall.
                if (setup.Type() == kTypeStandard) {
                    reply = StandardRequest(setup, data);
                } else if (setup.Type() == kTypeVendor && m_vendor != nullptr) {
                    vendor = m_vendor;
                    toVendor = true;
                }
                break;
        }
    }
    if (toVendor) {
        reply = vendor->OnVendorRequest(setup, data);
    }
    // The acked length is capped at the buffer size, so a handler claiming more cannot make the
    // trace read past `data`. Any other outcome carries no data.
    if (reply.outcome == Outcome::Ack) {
        reply.length = std::min(reply.length, data.size());
    } else {
        reply.length = 0;
    }
    // Host-to-device requests record their data whatever the outcome. Device-to-host requests
    // record only the bytes actually returned.
    ControlRecord record{setup, {}};
    if (!setup.DeviceToHost()) {
        record.data.assign(data.begin(), data.end());
    } else if (reply.outcome == Outcome::Ack) {
        record.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(reply.length));
    }
    m_trace.Record(std::move(record));
    return reply;
}

std::u16string UsbDevice::HostControllerName() const {
    std::lock_guard lock(m_lock);
    return m_hostControllerName;
}

void UsbDevice::SetHostControllerName(std::u16string name) {
    std::lock_guard lock(m_lock);
    m_hostControllerName = std::move(name);
}

void UsbDevice::SetVendorHandler(std::shared_ptr<VendorRequestHandler> handler) {
    std::lock_guard lock(m_lock);
    m_vendor = std::move(handler);
}

// Device faults are armed under the lock and always accepted. Board faults go to the handler
// outside the lock, and fail when no handler is installed or it refuses them.
bool UsbDevice::InjectFault(const Fault& fault) {
    std::shared_ptr<VendorRequestHandler> vendor;
    {
        std::lock_guard lock(m_lock);
        if (!IsBoardFault(fault.kind)) {
            m_faults.Arm(fault);
            return true;
        }
        vendor = m_vendor;
    }
    return vendor != nullptr && vendor->InjectFault(fault);
}

bool UsbDevice::InjectFault(std::string_view text, std::string& error) {
    const std::optional<Fault> fault = ParseFault(text, error);
    if (!fault.has_value()) {
        return false;
    }
    if (!InjectFault(*fault)) {
        error = std::string("fault '") + FaultName(fault->kind) + "' needs a board behind the bridge";
        return false;
    }
    return true;
}

// The handler's faults are cleared after m_lock is released, matching how vendor requests are
// dispatched.
void UsbDevice::ClearFaults() {
    std::shared_ptr<VendorRequestHandler> vendor;
    {
        std::lock_guard lock(m_lock);
        m_faults.Clear();
        vendor = m_vendor;
    }
    if (vendor != nullptr) {
        vendor->ClearFaults();
    }
}

std::uint8_t UsbDevice::Configuration() const {
    std::lock_guard lock(m_lock);
    return m_configuration;
}

// Nothing while unconfigured or for an interface number past the layout.
std::optional<std::uint8_t> UsbDevice::AlternateSetting(std::uint8_t interfaceNumber) const {
    std::lock_guard lock(m_lock);
    if (m_configuration == 0 || interfaceNumber >= m_alternates.size()) {
        return std::nullopt;
    }
    return m_alternates[interfaceNumber];
}

bool UsbDevice::EndpointHalted(std::uint8_t address) const {
    std::lock_guard lock(m_lock);
    return m_halted.count(address) != 0;
}

// Addresses that EndpointActive rejects are ignored without any indication.
void UsbDevice::HaltEndpoint(std::uint8_t address) {
    std::lock_guard lock(m_lock);
    if (EndpointActive(address)) {
        m_halted.insert(address);
    }
}

// Called with m_lock held from Control, so the helpers below touch state directly. A request sent
// in the wrong direction is stalled.
Reply UsbDevice::StandardRequest(const Setup& setup, std::span<std::uint8_t> data) {
    const bool in = setup.DeviceToHost();
    switch (setup.request) {
        case kGetStatus:
            return in ? GetStatus(setup, data) : Reply::Stall();
        case kClearFeature:
            return in ? Reply::Stall() : Feature(setup, false);
        case kSetFeature:
            return in ? Reply::Stall() : Feature(setup, true);
        case kSetAddress:
            // Addressing belongs to the bus; the emulated device is always reachable.
            return in ? Reply::Stall() : Reply::Ack();
        case kGetDescriptor:
            return in && setup.Recipient() == kRecipientDevice ? GetDescriptor(setup, data) : Reply::Stall();
        case kGetConfiguration: {
            // Answers 0 while unconfigured.
            const std::uint8_t value[] = {m_configuration};
            return in ? Answer(data, value) : Reply::Stall();
        }
        case kSetConfiguration:
            return in ? Reply::Stall() : SetConfiguration(setup);
        case kGetInterface:
            return in ? GetInterface(setup, data) : Reply::Stall();
        case kSetInterface:
            return in || setup.Recipient() != kRecipientInterface ? Reply::Stall() : SetInterface(setup);
        default:
            return Reply::Stall();
    }
}

// For the device, bit 1 reports remote wake-up; interface status is always zero. Endpoint 0 (0x00
// or 0x80) passes the active check, and bit 0 reports a halt. For example, index 0x0082 with the
// video pipe halted answers {1, 0}.
Reply UsbDevice::GetStatus(const Setup& setup, std::span<std::uint8_t> data) {
    std::uint8_t status[2] = {0, 0};
    switch (setup.Recipient()) {
        case kRecipientDevice:
            status[0] = m_remoteWakeup ? 0x02 : 0x00;
            break;
        case kRecipientInterface:
            if (m_configuration == 0 || setup.index >= m_alternates.size()) {
                return Reply::Stall();
            }
            break;
        case kRecipientEndpoint: {
            const auto address = static_cast<std::uint8_t>(setup.index & 0xFF);
            if ((address & 0x0F) != 0 && !EndpointActive(address)) {
                return Reply::Stall();
            }
            status[0] = m_halted.count(address) != 0 ? 0x01 : 0x00;
            break;
        }
        default:
            return Reply::Stall();
    }
    return Answer(data, status);
}

// Only remote wake-up and endpoint halt are supported. Halting endpoint 0 is acknowledged without
// effect, and clearing a halt that is not set is acknowledged too.
Reply UsbDevice::Feature(const Setup& setup, bool set) {
    if (setup.Recipient() == kRecipientDevice && setup.value == kDeviceRemoteWakeup) {
        m_remoteWakeup = set;
        return Reply::Ack();
    }
    if (setup.Recipient() != kRecipientEndpoint || setup.value != kEndpointHalt) {
        return Reply::Stall();
    }
    const auto address = static_cast<std::uint8_t>(setup.index & 0xFF);
    if ((address & 0x0F) == 0) {
        return Reply::Ack();
    }
    if (!EndpointActive(address)) {
        return Reply::Stall();
    }
    if (set) {
        m_halted.insert(address);
    } else {
        m_halted.erase(address);
    }
    return Reply::Ack();
}

// wValue carries the type in its high byte and the index in its low byte. For example, 0x0302 asks
// for string 2, and 0x0201 is stalled because only configuration index 0 exists.
Reply UsbDevice::GetDescriptor(const Setup& setup, std::span<std::uint8_t> data) {
    const auto type = static_cast<std::uint8_t>(setup.value >> 8);
    const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
    switch (type) {
        case kDeviceDescriptorType:
            return index == 0 ? Answer(data, m_deviceDescriptor) : Reply::Stall();
        case kConfigurationDescriptorType:
            return index == 0 ? Answer(data, m_configurationDescriptor) : Reply::Stall();
        case kStringDescriptorType: {
            const std::vector<std::uint8_t> descriptor = StringDescriptor(index);
            return descriptor.empty() ? Reply::Stall() : Answer(data, descriptor);
        }
        default:
            return Reply::Stall();
    }
}

// Value 0 unconfigures and 1 configures. Either one returns every interface to setting 0 and
// clears all halts.
Reply UsbDevice::SetConfiguration(const Setup& setup) {
    if (setup.value != 0 && setup.value != kConfigurationValue) {
        return Reply::Stall();
    }
    m_configuration = static_cast<std::uint8_t>(setup.value);
    std::fill(m_alternates.begin(), m_alternates.end(), 0);
    m_halted.clear();
    return Reply::Ack();
}

Reply UsbDevice::GetInterface(const Setup& setup, std::span<std::uint8_t> data) {
    if (m_configuration == 0 || setup.index >= m_alternates.size()) {
        return Reply::Stall();
    }
    const std::uint8_t value[] = {m_alternates[setup.index]};
    return Answer(data, value);
}

// With max-alt=3, settings 4 and 5 are stalled while 3 is accepted. Halts are cleared on the old
// setting's endpoint addresses; the video settings share 0x81 and 0x82, so switching also clears
// those addresses for the new setting.
Reply UsbDevice::SetInterface(const Setup& setup) {
    const std::optional<unsigned> maxAlternate = m_faults.MaxAlternateSetting();
    if (m_configuration == 0 || setup.index >= m_config.interfaces.size() ||
        setup.value >= m_config.interfaces[setup.index].alternates.size() ||
        (maxAlternate.has_value() && setup.value > *maxAlternate)) {
        return Reply::Stall();
    }
    // Endpoints of the old setting go away; those of the new one start without a halt.
    for (const EndpointLayout& endpoint :
         m_config.interfaces[setup.index].alternates[m_alternates[setup.index]].endpoints) {
        m_halted.erase(endpoint.address);
    }
    m_alternates[setup.index] = static_cast<std::uint8_t>(setup.value);
    return Reply::Ack();
}

bool UsbDevice::EndpointActive(std::uint8_t address) const {
    return ActiveEndpoint(address) != nullptr;
}

// An empty result makes GetDescriptor stall. Because index 0 always means the language list, a
// string index field set to 0 is never served as a string.
std::vector<std::uint8_t> UsbDevice::StringDescriptor(std::uint8_t index) const {
    if (index == 0) {
        return BuildLanguageDescriptor();
    }
    // Several indices may name the same string; the first match wins.
    if (index == m_config.iManufacturer) {
        return BuildStringDescriptor(m_config.manufacturer);
    }
    if (index == m_config.iProduct) {
        return BuildStringDescriptor(m_config.product);
    }
    if (index == m_config.iSerialNumber) {
        return BuildStringDescriptor(m_config.serialNumber);
    }
    return {};
}

}  // namespace kv::emu
