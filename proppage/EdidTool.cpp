/*
 * Moves a 256-byte EDID image between a file and the device through two items: 966 selects a byte
 * index and 967 reads or writes that byte. Writing loads and checks the file, enables the
 * connector's access item, and sends each byte. It then disables access, waits 500 ms, and reads
 * every byte back to compare. Reading enables access, reads every byte into the file and disables
 * access again. Each step logs through the page's debug signal; TimecodeText separately formats
 * BCD frames.
 */
#include "proppage/EdidTool.h"

#include <cstdio>
#include <fstream>

#include "platform/files/UserPaths.h"
#include "platform/kernel/Clock.h"

namespace kv::proppage {

namespace {

constexpr ULONG kEdidIndexItem = 966;
constexpr ULONG kEdidDataItem = 967;
constexpr LONGLONG kSettle100ns = 500 * 10000LL;  // 500 ms

// Formats one byte's debug line with a two-digit hex index and value: verb READ, index 10 and byte
// 255 give "READ EDID.0A.FF".
std::string ByteLine(const char* verb, size_t index, UCHAR byte) {
    char line[32];
    std::snprintf(line, sizeof(line), "%s EDID.%02X.%02X", verb, static_cast<unsigned>(index),
                  static_cast<unsigned>(byte));
    return line;
}

// The debug line written after access is turned off; Hdmi and any other value fall through to item
// 965, as in EdidAccessItem.
std::string AccessOffLine(EdidConnector connector) {
    switch (connector) {
        case EdidConnector::Dvi:
            return " KSPROPERTY_CUSTOM_SET_DEBUG_DVI_EDID_ACCESS_ENABLE 975 => 0";
        case EdidConnector::Vga:
            return " KSPROPERTY_CUSTOM_SET_DEBUG_VGA_EDID_ACCESS_ENABLE 976 => 0";
        case EdidConnector::Hdmi:
            break;
    }
    return " KSPROPERTY_CUSTOM_SET_DEBUG_EDID_ACCESS_ENABLE 965 => 0";
}

// Reads the device's image byte by byte; a byte whose get fails counts as 0.
EdidImage ReadBack(ItemPort& items, PageSignals& signals) {
    EdidImage image{};
    for (size_t index = 0; index < kEdidSize; ++index) {
        // The index is written before each data read, so item 967 returns the byte at that index.
        WriteItem(items, kEdidIndexItem, static_cast<ULONG>(index));
        ULONG value = 0;
        ReadItem(items, kEdidDataItem, value);
        image[index] = static_cast<UCHAR>(value & 0xFF);
        signals.Debug(ByteLine("READ", index, image[index]));
    }
    return image;
}

}  // namespace

// Hdmi, and any value outside the enum, fall through to the return after the switch; the name and
// default-file functions follow the same pattern.
ULONG EdidAccessItem(EdidConnector connector) {
    switch (connector) {
        case EdidConnector::Dvi:
            return 975;
        case EdidConnector::Vga:
            return 976;
        case EdidConnector::Hdmi:
            break;
    }
    return 965;
}

const char* EdidConnectorName(EdidConnector connector) {
    switch (connector) {
        case EdidConnector::Dvi:
            return "DVI";
        case EdidConnector::Vga:
            return "VGA";
        case EdidConnector::Hdmi:
            break;
    }
    return "HDMI";
}

const char* EdidDefaultReadFile(EdidConnector connector) {
    switch (connector) {
        case EdidConnector::Dvi:
            return "C:\\DVI_EDID_R.BIN";
        case EdidConnector::Vga:
            return "C:\\VGA_EDID_R.BIN";
        case EdidConnector::Hdmi:
            break;
    }
    return "C:\\HDMI_EDID_R.BIN";
}

bool EdidChecksumsValid(const EdidImage& image, std::string& problem) {
    // The 256 bytes form two 128-byte blocks. A block fails when the low byte of its sum is
    // nonzero; a sum of 0x1FF gives 0xFF. Only the first failing block is reported.
    for (size_t block = 0; block < kEdidSize / kEdidBlock; ++block) {
        unsigned sum = 0;
        for (size_t i = 0; i < kEdidBlock; ++i) {
            sum += image[block * kEdidBlock + i];
        }
        if ((sum & 0xFF) != 0) {
            char text[96];
            std::snprintf(text, sizeof(text), "block %zu sums to 0x%02X instead of 0 (checksum byte 0x%02X)",
                          block, sum & 0xFF,
                          static_cast<unsigned>(image[block * kEdidBlock + kEdidBlock - 1]));
            problem = text;
            return false;
        }
    }
    return true;
}

EdidResult WriteEdidImage(ItemPort& items, PageSignals& signals, EdidConnector connector,
                          const std::string& path) {
    EdidResult result;
    const std::string native = kv::files::NativePath(path);
    std::ifstream file(native, std::ios::binary);
    // Until a later step sets it, kind stays FileError, so open and empty-file failures return
    // that kind with the device untouched.
    if (!file) {
        result.message = "EDID file " + path + " cannot be opened";
        return result;
    }
    // One byte more than an image: a longer file is not an EDID image.
    char bytes[kEdidSize + 1];
    file.read(bytes, sizeof(bytes));
    const auto length = static_cast<size_t>(file.gcount());
    if (length == 0) {
        result.message = "EDID file " + path + " is empty";
        return result;
    }
    if (length > kEdidSize) {
        result.kind = EdidResult::Kind::BadImage;
        result.message = "EDID file " + path + " holds more than 256 bytes: not an EDID image";
        return result;
    }
    // Bytes past the file's length stay zero from the value-initialised image. A 128-byte file
    // passes the check because its all-zero second block sums to 0.
    for (size_t i = 0; i < length; ++i) {
        result.image[i] = static_cast<UCHAR>(bytes[i]);
    }
    std::string problem;
    if (!EdidChecksumsValid(result.image, problem)) {
        result.kind = EdidResult::Kind::BadImage;
        result.message =
            "EDID file " + path + " (" + std::to_string(length) + " bytes, padded to 256): " + problem;
        return result;
    }

    const ULONG access = EdidAccessItem(connector);
    // Bytes are written only while the connector's access item is 1, and it is set back to 0 after
    // the last byte.
    WriteItem(items, access, 1);
    for (size_t index = 0; index < kEdidSize; ++index) {
        WriteItem(items, kEdidIndexItem, static_cast<ULONG>(index));
        WriteItem(items, kEdidDataItem, result.image[index]);
        signals.Debug(ByteLine("WRITE", index, result.image[index]));
    }
    WriteItem(items, access, 0);
    signals.Debug(AccessOffLine(connector));
    kv::clock::Sleep100ns(kSettle100ns);

    // The read-back happens after access is set to 0 and the settle delay. Its checksum result is
    // kept even when the bytes match.
    const EdidImage readBack = ReadBack(items, signals);
    result.checksumsValid = EdidChecksumsValid(readBack, problem);
    for (size_t index = 0; index < kEdidSize; ++index) {
        // Only the first differing byte is reported. Byte 0x7F reading 0x00 where 0x12 was written
        // stops the comparison there.
        if (readBack[index] != result.image[index]) {
            result.kind = EdidResult::Kind::Mismatch;
            result.firstDifference = index;
            char text[96];
            std::snprintf(text, sizeof(text), "byte 0x%02X reads back 0x%02X, 0x%02X was written",
                          static_cast<unsigned>(index), static_cast<unsigned>(readBack[index]),
                          static_cast<unsigned>(result.image[index]));
            result.message = text;
            signals.Debug("EDID ACCESS STATUS FAIL !");
            return result;
        }
    }
    result.kind = EdidResult::Kind::Matched;
    signals.Debug("EDID ACCESS STATUS SUCCESS !");
    return result;
}

EdidResult ReadEdidImage(ItemPort& items, PageSignals& signals, EdidConnector connector,
                         const std::string& path) {
    EdidResult result;
    const std::string native = kv::files::NativePath(path);
    // The file is created and truncated before the device is touched, so a creation failure
    // returns FileError with access never enabled.
    std::ofstream file(native, std::ios::binary | std::ios::trunc);
    if (!file) {
        result.message = "EDID file " + path + " cannot be created";
        return result;
    }
    const ULONG access = EdidAccessItem(connector);
    WriteItem(items, access, 1);
    result.image = ReadBack(items, signals);
    file.write(reinterpret_cast<const char*>(result.image.data()), static_cast<std::streamsize>(kEdidSize));
    file.flush();
    // Access is turned off before the stream state is checked, so a failed file write still leaves
    // access at 0.
    WriteItem(items, access, 0);
    signals.Debug(AccessOffLine(connector));
    if (!file) {
        result.message = "EDID file " + path + " could not be written whole";
        return result;
    }
    std::string problem;
    result.checksumsValid = EdidChecksumsValid(result.image, problem);
    // A bad checksum only adds a message: the kind is still Saved, and the file already holds the
    // bytes.
    if (!result.checksumsValid) {
        result.message =
            "the " + std::string(EdidConnectorName(connector)) + " EDID read has a bad checksum: " + problem;
    }
    result.kind = EdidResult::Kind::Saved;
    return result;
}

std::string TimecodeText(ULONG frames) {
    // Each nibble is one BCD digit, digit 7 the highest. Frames 0x12345678 give "12 : 34 : 56 :
    // 0078", with the last pair padded to four places.
    auto digit = [&](int n) { return static_cast<int>((frames >> (4 * n)) & 0xF); };
    char text[48];
    std::snprintf(text, sizeof(text), "%02d : %02d : %02d : %04d", 10 * digit(7) + digit(6),
                  10 * digit(5) + digit(4), 10 * digit(3) + digit(2), 10 * digit(1) + digit(0));
    return text;
}

}  // namespace kv::proppage
