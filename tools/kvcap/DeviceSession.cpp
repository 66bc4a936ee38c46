/*
 * Builds one emulated capture device from the command-line options and drives it through its life.
 * Open parses the device spec, attaches a board built from the EEPROM, GPIO and signal options,
 * and injects faults. It then starts the USB trace and creates the physical device object under a
 * USB-style instance id; any failure returns null with an Outcome naming the option. AddAndStart
 * then binds the loaded driver through a DeviceHost, Device exposes the driver's device,
 * StopAndRemove removes it, and TraceOutcome is read last.
 */
#include "tools/kvcap/DeviceSession.h"

#include "emulator/DeviceConfig.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "emulator/stream/AudioPacer.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kvcap {

struct DeviceSession::Impl {
    std::shared_ptr<kv::emu::UsbDevice> emulated;
    std::shared_ptr<kv::emu::Board> board;
    DEVICE_OBJECT* physicalDevice = nullptr;
    std::unique_ptr<kv::ks::DeviceHost> host;
    std::string traceUsb;
    std::string instanceId;

    // The host goes first because it was created on the physical device object deleted after it. A
    // session that failed in Open before that object existed deletes nothing.
    ~Impl() {
        host.reset();
        if (physicalDevice != nullptr) {
            kv::usb::DeletePhysicalDeviceObject(physicalDevice);
        }
    }
};

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '_';
    }
    return out;
}

// The device instance id as the plug-and-play manager forms it for a USB device.
std::string InstanceIdOf(const kv::emu::DeviceConfig& config) {
    char prefix[64];
    // For example, vendor 0x7E31, product 0x6522 and serial "42" give USB\VID_7E31&PID_6522\42.
    std::snprintf(prefix, sizeof(prefix), "USB\\VID_%04X&PID_%04X\\", config.vendorId, config.productId);
    return prefix + Narrow(config.serialNumber);
}

// The signal at the emulated board's video inputs from the options.
bool SignalOptionsOf(const GlobalOptions& options, kv::emu::SignalOptions& signal, Outcome& failure) {
    std::string error;
    // Each --emu-input is parsed in the order given into one shared signal. The first error stops
    // with a usage outcome naming the option and its text.
    for (const auto& text : options.emuInputs) {
        if (!kv::emu::ParseSignalInput(text, signal, error)) {
            failure = Outcome::Usage("--emu-input " + text + ": " + error);
            return false;
        }
    }
    if (!options.emuStandard.empty() && !kv::emu::ParseSignalStandard(options.emuStandard, signal, error)) {
        failure = Outcome::Usage("--emu-standard " + options.emuStandard + ": " + error);
        return false;
    }
    if (!options.emuMacrovision.empty() &&
        !kv::emu::ParseMacrovision(options.emuMacrovision, signal, error)) {
        failure = Outcome::Usage("--emu-macrovision " + options.emuMacrovision + ": " + error);
        return false;
    }
    if (!options.emuCgms.empty() && !kv::emu::ParseCgms(options.emuCgms, signal, error)) {
        failure = Outcome::Usage("--emu-cgms " + options.emuCgms + ": " + error);
        return false;
    }
    // Captions are optional, so an empty text given explicitly is still parsed, unlike the other
    // options, where empty means not given.
    if (options.emuCaptions.has_value() && !kv::emu::ParseCaptions(*options.emuCaptions, signal, error)) {
        failure = Outcome::Usage("--emu-captions: " + error);
        return false;
    }
    return true;
}

// The emulated board's EEPROM image, GPIO input levels and signal from the options.
bool BoardOptionsOf(const GlobalOptions& options, kv::emu::BoardOptions& board, Outcome& failure) {
    std::string error;
    // An unreadable EEPROM file is reported as a file outcome with STATUS_OBJECT_NAME_NOT_FOUND
    // rather than a usage error.
    if (!options.emuEeprom.empty()) {
        std::vector<std::uint8_t> image;
        if (!kv::emu::ReadEepromImage(options.emuEeprom, image, error)) {
            failure = Outcome::File(STATUS_OBJECT_NAME_NOT_FOUND,
                                    "--emu-eeprom " + options.emuEeprom + ": " + error);
            return false;
        }
        board.eeprom = std::move(image);
    }
    for (const auto& text : options.emuGpioInputs) {
        kv::emu::GpioInput input;
        if (!kv::emu::ParseGpioInput(text, input, error)) {
            failure = Outcome::Usage("--emu-gpio-in " + text + ": " + error);
            return false;
        }
        board.gpioInputs.push_back(input);
    }
    board.audioPpm = options.emuAudioPpm;
    return SignalOptionsOf(options, board.signal, failure);
}

}  // namespace

std::unique_ptr<DeviceSession> DeviceSession::Open(const GlobalOptions& options, Outcome& failure) {
    kv::emu::DeviceConfig config;
    std::string error;
    if (!kv::emu::ParseEmulatedDevice(options.device, config, error)) {
        failure = Outcome::Usage("--device " + options.device + ": " + error);
        return nullptr;
    }
    // The audio packet size is set in the config before the UsbDevice is constructed from it
    // below, so the device is built with it.
    if (options.emuAudioPpm != 0) {
        kv::emu::SetAudioPacketSize(config, kv::emu::AudioPacketBytes(options.emuAudioPpm));
    }
    std::unique_ptr<DeviceSession> session(new DeviceSession);
    session->m_impl = std::make_unique<Impl>();
    auto& impl = *session->m_impl;
    impl.emulated = std::make_shared<kv::emu::UsbDevice>(config);
    kv::emu::BoardOptions boardOptions;
    // Returning null here destroys the session and its Impl. No physical device object exists yet,
    // so the destructor deletes nothing.
    if (!BoardOptionsOf(options, boardOptions, failure)) {
        return nullptr;
    }
    impl.board = kv::emu::AttachBoard(*impl.emulated, boardOptions, error);
    if (impl.board == nullptr) {
        failure = Outcome::Usage("--device " + options.device + ": " + error);
        return nullptr;
    }
    // Faults go onto the device after the board is attached, one at a time, stopping at the first
    // the device rejects.
    for (const auto& fault : options.emuFaults) {
        if (!impl.emulated->InjectFault(fault, error)) {
            failure = Outcome::Usage("--emu-fault " + fault + ": " + error);
            return nullptr;
        }
    }
    if (!options.traceUsb.empty() && !impl.emulated->Trace().WriteTo(options.traceUsb, error)) {
        failure = Outcome::File(STATUS_ACCESS_DENIED, "--trace-usb " + options.traceUsb + ": " + error);
        return nullptr;
    }
    impl.traceUsb = options.traceUsb;
    // The instance id is kept so that StoreFile can later name this instance's settings file.
    impl.instanceId = InstanceIdOf(config);
    impl.physicalDevice = kv::usb::CreatePhysicalDeviceObject(
        std::make_shared<kv::usb::EmulatedBackend>(impl.emulated), impl.instanceId);
    if (impl.physicalDevice == nullptr) {
        failure = Outcome::NoDevice(STATUS_INSUFFICIENT_RESOURCES, "cannot create the device object");
        return nullptr;
    }
    return session;
}

DeviceSession::~DeviceSession() = default;

DEVICE_OBJECT* DeviceSession::PhysicalDevice() const {
    return m_impl->physicalDevice;
}

// When the host cannot be created, returns the status Create reported, with `error` set; otherwise
// returns the status of the driver's Start.
NTSTATUS DeviceSession::AddAndStart(std::string& error) {
    NTSTATUS status = STATUS_SUCCESS;
    m_impl->host = kv::ks::DeviceHost::Create(m_impl->physicalDevice, &status);
    if (!m_impl->host) {
        error = "the driver did not add the device";
        return status;
    }
    return m_impl->host->Start();
}

std::filesystem::path DeviceSession::StoreFile() const {
    return kv::registry::StoreFilePath(m_impl->instanceId);
}

// Null until AddAndStart has created a host.
KSDEVICE* DeviceSession::Device() {
    return m_impl->host ? m_impl->host->Device() : nullptr;
}

// Does nothing when no host was created; the host itself is released only with the session.
void DeviceSession::StopAndRemove() {
    if (m_impl->host) {
        m_impl->host->Remove();
    }
}

Outcome DeviceSession::TraceOutcome() const {
    std::string error;
    // Success when no trace file was asked for or every line reached it; otherwise an I/O-error
    // file outcome naming the path.
    if (m_impl->traceUsb.empty() || m_impl->emulated->Trace().FileWritten(error)) {
        return Outcome::Success();
    }
    return Outcome::File(STATUS_IO_DEVICE_ERROR, "--trace-usb " + m_impl->traceUsb + ": " + error);
}

}  // namespace kvcap
