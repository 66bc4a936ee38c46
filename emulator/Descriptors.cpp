/*
 * Turns a DeviceConfig into the byte layouts of the standard USB descriptors, writing every 16-bit
 * field through Put16. The configuration descriptor is built in one pass, with its total-length
 * field left at zero and filled in once the full size is known.
 */
#include "emulator/Descriptors.h"

#include <algorithm>

namespace kv::emu {

namespace {

// Writes little-endian, low byte first, as descriptor fields require: 0x0409 becomes 0x09, 0x04.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceConfig& config) {
    std::vector<std::uint8_t> out{18, kDeviceDescriptorType};
    Put16(out, 0x0200);
    out.insert(out.end(), {0x00, 0x00, 0x00, 64});
    Put16(out, config.vendorId);
    Put16(out, config.productId);
    Put16(out, config.bcdDevice);
    out.insert(out.end(), {config.iManufacturer, config.iProduct, config.iSerialNumber, 1});
    return out;
}

std::vector<std::uint8_t> BuildConfigurationDescriptor(const DeviceConfig& config) {
    // Bytes 2 and 3 (wTotalLength) start at zero and are filled in after every interface and
    // endpoint has been appended.
    std::vector<std::uint8_t> out{9,
                                  kConfigurationDescriptorType,
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(config.interfaces.size()),
                                  kConfigurationValue,
                                  0,     // no configuration string
                                  0xA0,  // bus powered, remote wake-up
                                  250};  // 500 mA
    // Interface and alternate-setting numbers are vector positions, so reordering
    // config.interfaces renumbers them. With the standard layout the total is 204 bytes: 9 for the
    // configuration, six video settings of 9 + 2 x 7, 9 for interface 1, two audio settings of 9 +
    // 7, and 16 for the transport stream.
    for (std::size_t number = 0; number < config.interfaces.size(); ++number) {
        const InterfaceLayout& interface = config.interfaces[number];
        for (std::size_t alternate = 0; alternate < interface.alternates.size(); ++alternate) {
            const AlternateSettingLayout& setting = interface.alternates[alternate];
            out.insert(
                out.end(),
                {9, kInterfaceDescriptorType, static_cast<std::uint8_t>(number),
                 static_cast<std::uint8_t>(alternate), static_cast<std::uint8_t>(setting.endpoints.size()),
                 interface.interfaceClass, interface.interfaceSubClass, interface.interfaceProtocol, 0});
            for (const EndpointLayout& endpoint : setting.endpoints) {
                out.insert(out.end(), {7, kEndpointDescriptorType, endpoint.address, endpoint.attributes});
                Put16(out, endpoint.maxPacketSize);
                out.push_back(endpoint.interval);
            }
        }
    }
    // The clamp keeps the length field well formed even for a layout over 65535 bytes; the vector
    // itself is not cut.
    const auto total = static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF));
    out[2] = static_cast<std::uint8_t>(total & 0xFF);
    out[3] = static_cast<std::uint8_t>(total >> 8);
    return out;
}

std::vector<std::uint8_t> BuildLanguageDescriptor() {
    std::vector<std::uint8_t> out{4, kStringDescriptorType};
    Put16(out, kLanguageEnglishUs);
    return out;
}

std::vector<std::uint8_t> BuildStringDescriptor(std::u16string_view text) {
    // bLength is one byte, so 126 units give 2 + 252 = 254, the largest even value that fits. For
    // example, "KV Systems" has 10 units, giving bLength 22.
    const std::size_t characters = std::min<std::size_t>(text.size(), 126);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * characters), kStringDescriptorType};
    for (std::size_t i = 0; i < characters; ++i) {
        Put16(out, static_cast<std::uint16_t>(text[i]));
    }
    return out;
}

}  // namespace kv::emu
