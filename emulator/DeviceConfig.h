// What an emulated device is: its identity (any model of the family), strings, the host
// controller it hangs off, and its interfaces with their alternate settings and endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::emu {

struct EndpointLayout {
    std::uint8_t address = 0;     // bit 7 set for IN
    std::uint8_t attributes = 0;  // bits 1-0: 1 isochronous, 2 bulk, 3 interrupt
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

struct DeviceConfig;

struct AlternateSettingLayout {
    std::vector<EndpointLayout> endpoints;
};

// An interface; its number is its position in DeviceConfig::interfaces, its alternate settings
// are numbered by their position here.
struct InterfaceLayout {
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t interfaceSubClass = 0x00;
    std::uint8_t interfaceProtocol = 0x00;
    std::vector<AlternateSettingLayout> alternates;
};

// The capture devices' four interfaces: 0 video (alternate settings 0-5; pipe 0 an interrupt
// status endpoint, pipe 1 the isochronous video endpoint, whose packets grow with the setting
// from no bandwidth at 0 to 3 x 1024 bytes at 5), 1 without endpoints (configured, unused),
// 2 audio (pipe 0 isochronous; setting 0 no bandwidth, setting 1 192 bytes per millisecond),
// 3 the transport stream (pipe 0 bulk).
std::vector<InterfaceLayout> StandardInterfaces();

// Gives the audio endpoint of interface 2's streaming settings packets of `bytes`: a device whose
// audio clock runs fast sends more than 192 bytes in some milliseconds.
void SetAudioPacketSize(DeviceConfig& config, std::uint16_t bytes);

// The host controller of a typical desktop, as the USB stack names it.
inline constexpr std::u16string_view kDefaultHostControllerName =
    u"\\??\\PCI#VEN_8086&DEV_A36D&SUBSYS_72708086&REV_10#3&11583659&0&A0#{3abf6f2d-71c4-462a-8a92-"
    u"1e6861e6af27}";

struct DeviceConfig {
    std::uint16_t vendorId = 0x7E31;
    std::uint16_t productId = 0x6522;
    std::uint16_t bcdDevice = 0x0100;
    std::uint8_t iManufacturer = 0x01;
    std::uint8_t iProduct = 0x02;
    std::uint8_t iSerialNumber = 0x03;
    std::u16string manufacturer = u"KV Systems";
    std::u16string product = u"KV3817 USB Video Capture";
    std::u16string serialNumber = u"KV3817000001";
    std::u16string hostControllerName{kDefaultHostControllerName};
    std::vector<InterfaceLayout> interfaces = StandardInterfaces();
    // Served verbatim instead of the descriptors built from the fields above: a device whose
    // descriptors do not hold together. Requests still act on `interfaces`.
    std::optional<std::vector<std::uint8_t>> deviceDescriptor;
    std::optional<std::vector<std::uint8_t>> configurationDescriptor;
};

// Reads a device name as the tools take it: "emu" (the default model), "emu:VVVV:PPPP" or
// "emu:VVVV:PPPP:BCD[:MFR[:PRD]]", every field hexadecimal without prefix (VVVV, PPPP and BCD up to
// four digits, MFR and PRD up to two). Fields not given keep the values `config` holds. False with
// `error` set when the text is not such a name.
bool ParseEmulatedDevice(std::string_view text, DeviceConfig& config, std::string& error);

}  // namespace kv::emu
