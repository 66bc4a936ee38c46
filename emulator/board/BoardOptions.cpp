/*
 * Builds and loads EEPROM images and parses the GPIO input option. BuiltInEepromImage lays out a
 * factory image from the device identity, using a little-endian word helper and a fixed-width
 * ASCII field helper. ReadEepromImage accepts a file only when its length equals Eeprom::kSize
 * exactly. ParseGpioInput turns PORT=VALUE text into a GpioInput, with ParseByte reading the
 * number, and GpioPortName gives the port's text back.
 */
#include "emulator/board/BoardOptions.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kv::emu {

namespace {

// Fills exactly `room` bytes: longer text is cut off and shorter text is padded with zeros. Any
// UTF-16 unit of 0x80 or above becomes '?', so "Cafè" with room 6 stores 'C','a','f','?',0,0. The
// caller must keep offset + room within the image.
void PutAscii(std::array<std::uint8_t, Eeprom::kSize>& image, std::size_t offset, std::size_t room,
              const std::u16string& text) {
    for (std::size_t i = 0; i < room; ++i) {
        const char16_t c = i < text.size() ? text[i] : u'\0';
        image[offset + i] = c < 0x80 ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?');
    }
}

// Stores the low byte first: 0x1234 becomes 0x34 at offset and 0x12 at offset + 1.
void PutWord(std::array<std::uint8_t, Eeprom::kSize>& image, std::size_t offset, std::uint16_t value) {
    image[offset] = static_cast<std::uint8_t>(value & 0xFF);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The 0x prefix is stripped only when digits follow it, so "0x" alone is parsed as decimal and
// fails at the 'x'. A value over 255, such as "0x1FF", is rejected, and so are trailing
// characters.
std::optional<unsigned> ParseByte(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFF) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::array<std::uint8_t, Eeprom::kSize> BuiltInEepromImage(const DeviceConfig& config) {
    std::array<std::uint8_t, Eeprom::kSize> image;
    // The image starts fully erased; only the header, the two strings and the board memory are
    // written over it.
    image.fill(0xFF);
    // The array also holds the terminator, but only the four letters are copied.
    const char signature[] = "KV38";
    std::memcpy(image.data(), signature, 4);
    PutWord(image, 0x04, config.vendorId);
    PutWord(image, 0x06, config.productId);
    PutWord(image, 0x08, config.bcdDevice);
    PutAscii(image, 0x10, 0x20, config.product);
    PutAscii(image, 0x30, 0x20, config.serialNumber);
    // Clears the 16-byte board memory at 0x80-0x8F.
    std::fill(image.begin() + 0x80, image.begin() + 0x90, 0x00);
    return image;
}

bool ReadEepromImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the EEPROM image '" + path + "'";
        return false;
    }
    // One byte more than an image may hold tells a long file from a fitting one without reading
    // all of it.
    std::vector<char> bytes(Eeprom::kSize + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto length = static_cast<std::size_t>(file.gcount());
    // A short file sets eof and fail but not bad, so only bad() counts as a read error; a short
    // length is reported below instead.
    if (file.bad()) {
        error = "cannot read the EEPROM image '" + path + "'";
        return false;
    }
    // A 200-byte file reports "(it holds 200)". A longer file reads kSize + 1 bytes and reports
    // "(it is longer)".
    if (length != Eeprom::kSize) {
        error = "the EEPROM image '" + path + "' must hold exactly " + std::to_string(Eeprom::kSize) +
                " bytes" +
                (length > Eeprom::kSize ? " (it is longer)" : " (it holds " + std::to_string(length) + ")");
        return false;
    }
    // Here length equals kSize, so the spare byte in the buffer is left out.
    image.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

bool ParseGpioInput(std::string_view text, GpioInput& input, std::string& error) {
    // Without '=', find returns npos and substr takes the whole text as the port; a valid port
    // then fails at the value check below.
    const std::size_t equals = text.find('=');
    const std::string_view port = text.substr(0, equals);
    GpioInput parsed;
    if (port == "0x40" || port == "0X40") {
        parsed.port = GpioPort::Expander40;
    } else if (port == "0x42" || port == "0X42") {
        parsed.port = GpioPort::Expander42;
    } else if (port == "bridge") {
        parsed.port = GpioPort::Bridge;
    } else {
        error = "bad GPIO input '" + std::string(text) + "' (PORT=VALUE, PORT 0x40, 0x42 or bridge)";
        return false;
    }
    const std::optional<unsigned> value =
        equals == std::string_view::npos ? std::nullopt : ParseByte(text.substr(equals + 1));
    if (!value.has_value()) {
        error = "bad GPIO input '" + std::string(text) + "' (VALUE is one byte, decimal or 0x hex)";
        return false;
    }
    parsed.levels = static_cast<std::uint8_t>(*value);
    // `input` is assigned only on success; every error path leaves it as it was.
    input = parsed;
    return true;
}

const char* GpioPortName(GpioPort port) {
    switch (port) {
        case GpioPort::Expander40:
            return "0x40";
        case GpioPort::Expander42:
            return "0x42";
        case GpioPort::Bridge:
            return "bridge";
    }
    // Reached only for a value that matches no enumerator, such as one cast from an integer.
    return "?";
}

}  // namespace kv::emu
