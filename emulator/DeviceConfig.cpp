/*
 * Supplies the default interface layout, an adjustment of the audio packet size, and the parser
 * for emulated-device names. ParseEmulatedDevice splits the name on colons and parses each field
 * through ParseHexField into a copy of the caller's config. It commits the copy only when every
 * field is good, so a failed parse leaves `config` as it was.
 */
#include "emulator/DeviceConfig.h"

#include <charconv>

namespace kv::emu {

std::vector<InterfaceLayout> StandardInterfaces() {
    constexpr std::uint8_t kIsochronous = 0x05;  // isochronous, asynchronous
    constexpr std::uint8_t kBulk = 0x02;
    constexpr std::uint8_t kInterrupt = 0x03;
    // Packet sizes of the video endpoint per setting; from setting 3 on two and three
    // transactions per microframe (bits 12-11).
    constexpr std::uint16_t kVideoPackets[] = {0x0000, 0x0200, 0x0400, 0x0B00, 0x1300, 0x1400};

    InterfaceLayout video;
    // One alternate setting per entry, so the six sizes become settings 0-5. Each setting repeats
    // the interrupt endpoint 0x81, so status stays available whichever setting is chosen.
    for (std::uint16_t packet : kVideoPackets) {
        video.alternates.push_back(AlternateSettingLayout{{
            EndpointLayout{0x81, kInterrupt, 16, 4},
            EndpointLayout{0x82, kIsochronous, packet, 1},
        }});
    }
    // This interface has one setting and no endpoints, but it still takes number 1, which keeps
    // audio at number 2 where SetAudioPacketSize looks for it.
    InterfaceLayout unused;
    unused.alternates.push_back(AlternateSettingLayout{});
    InterfaceLayout audio;
    audio.alternates.push_back(AlternateSettingLayout{{EndpointLayout{0x83, kIsochronous, 0, 4}}});
    audio.alternates.push_back(AlternateSettingLayout{{EndpointLayout{0x83, kIsochronous, 192, 4}}});
    InterfaceLayout transportStream;
    transportStream.alternates.push_back(AlternateSettingLayout{{EndpointLayout{0x84, kBulk, 512, 0}}});
    // The order of this list fixes the interface numbers 0-3.
    return {video, unused, audio, transportStream};
}

// Only changes `config`. UsbDevice builds its descriptors from its own copy at construction, so
// this must run before the config is handed over.
void SetAudioPacketSize(DeviceConfig& config, std::uint16_t bytes) {
    // Returns without change when a custom layout has fewer than three interfaces.
    if (config.interfaces.size() <= 2) {
        return;
    }
    auto& alternates = config.interfaces[2].alternates;
    // Starts at 1 so setting 0 keeps its zero-bandwidth packet size; every endpoint of each later
    // setting gets `bytes`.
    for (std::size_t i = 1; i < alternates.size(); ++i) {
        for (EndpointLayout& endpoint : alternates[i].endpoints) {
            endpoint.maxPacketSize = bytes;
        }
    }
}

namespace {

// Length is checked before parsing, so "00007E31" fails a four-digit field even though its value
// fits. At most four hex digits always fit 16 bits and two fit 8, so the narrowing cast never
// truncates. A "0x" prefix stops from_chars at the 'x' and is rejected by the end check.
template <typename Value>
bool ParseHexField(std::string_view field, std::size_t maxDigits, Value& value) {
    if (field.empty() || field.size() > maxDigits) {
        return false;
    }
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parsed, 16);
    if (error != std::errc() || end != field.data() + field.size()) {
        return false;
    }
    value = static_cast<Value>(parsed);
    return true;
}

}  // namespace

bool ParseEmulatedDevice(std::string_view text, DeviceConfig& config, std::string& error) {
    std::vector<std::string_view> fields;
    // Every colon starts another field, including empty ones: "emu" gives 1 field, "emu:7E31:6522"
    // gives 3, and a trailing colon adds an empty field that ParseHexField refuses. Empty text
    // still yields one field, so fields[0] always exists.
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    // The accepted counts are 1, 3, 4, 5 and 6. A vendor ID without a product ID (2 fields) is
    // refused.
    if (fields[0] != "emu" || fields.size() == 2 || fields.size() > 6) {
        // Built by appending: g++ 12 misreads "literal" + string at -O3 as an overlapping copy.
        error = "'";
        error.append(text);
        error.append("' is not an emulated device (emu:VVVV:PPPP[:BCD:MFR:PRD], hex)");
        return false;
    }
    struct Field {
        const char* name;
        std::size_t digits;
    };
    // Indexed by field position minus one; the digit limits match the widths of the members they
    // fill.
    constexpr Field kFields[] = {
        {"vendor ID", 4}, {"product ID", 4}, {"bcdDevice", 4}, {"iManufacturer", 2}, {"iProduct", 2}};
    DeviceConfig parsed = config;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const Field& field = kFields[i - 1];
        bool ok = false;
        // The members differ in type, so each position gets its own call. Default covers only
        // position 5 (iProduct), since more than six fields were refused above.
        switch (i) {
            case 1:
                ok = ParseHexField(fields[i], field.digits, parsed.vendorId);
                break;
            case 2:
                ok = ParseHexField(fields[i], field.digits, parsed.productId);
                break;
            case 3:
                ok = ParseHexField(fields[i], field.digits, parsed.bcdDevice);
                break;
            case 4:
                ok = ParseHexField(fields[i], field.digits, parsed.iManufacturer);
                break;
            default:
                ok = ParseHexField(fields[i], field.digits, parsed.iProduct);
                break;
        }
        if (!ok) {
            error = "bad " + std::string(field.name) + " '" + std::string(fields[i]) + "' in '" +
                    std::string(text) + "' (up to " + std::to_string(field.digits) + " hex digits)";
            return false;
        }
    }
    config = parsed;
    return true;
}

}  // namespace kv::emu
