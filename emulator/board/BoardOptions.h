// How a board is set up beyond its model: the EEPROM's initial contents, the levels the outside
// world presents on the GPIO lines and the video signal at its connectors. The tools take them as
// --emu-eeprom FILE, --emu-gpio-in PORT=0xVV and --emu-input N=PATTERN|none, --emu-standard NAME,
// --emu-macrovision T, --emu-cgms 0|1, --emu-audio-ppm N.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/DeviceConfig.h"
#include "emulator/board/Eeprom.h"
#include "emulator/board/Signal.h"

namespace kv::emu {

enum class GpioPort { Expander40, Expander42, Bridge };

struct GpioInput {
    GpioPort port = GpioPort::Expander40;
    // Per line: 1 leaves it high, 0 pulls it low.
    std::uint8_t levels = 0xFF;
};

struct BoardOptions {
    // Exactly Eeprom::kSize bytes; the built-in image when absent.
    std::optional<std::vector<std::uint8_t>> eeprom;
    std::vector<GpioInput> gpioInputs;
    SignalOptions signal;
    // Parts per million the audio clock runs fast (positive) or slow against the video.
    std::int32_t audioPpm = 0;
};

// The EEPROM image of a board fresh from the factory: a header with the device's identity
// ("KV38", idVendor, idProduct, bcdDevice, little-endian), the product name at 0x10 and the serial
// number at 0x30 (ASCII, zero-padded), the 16-byte board memory at 0x80 cleared, the rest erased
// (0xFF).
std::array<std::uint8_t, Eeprom::kSize> BuiltInEepromImage(const DeviceConfig& config);

// Reads an EEPROM image file, which must hold exactly Eeprom::kSize bytes.
bool ReadEepromImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error);

// "PORT=VALUE": PORT is 0x40 or 0x42 (the expanders) or "bridge"; VALUE one byte, decimal or 0x
// hex.
bool ParseGpioInput(std::string_view text, GpioInput& input, std::string& error);
const char* GpioPortName(GpioPort port);

}  // namespace kv::emu
