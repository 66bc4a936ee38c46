// The EDID writer and reader of the receiver page: a 256-byte image moved between a file and the
// device one byte at a time through the EDID index and data items, under the connector's
// access-enable item. Also the timecode reader's text.
#pragma once

#include <array>
#include <string>

#include "proppage/ItemPort.h"
#include "proppage/PageModel.h"

namespace kv::proppage {

enum class EdidConnector { Hdmi, Dvi, Vga };

inline constexpr size_t kEdidSize = 256;
inline constexpr size_t kEdidBlock = 128;
using EdidImage = std::array<UCHAR, kEdidSize>;

ULONG EdidAccessItem(EdidConnector connector);
const char* EdidConnectorName(EdidConnector connector);  // "HDMI", "DVI", "VGA"
// The default file of the connector's read row ("C:\HDMI_EDID_R.BIN", ...).
const char* EdidDefaultReadFile(EdidConnector connector);

struct EdidResult {
    enum class Kind {
        Matched,    // written and read back equal
        Mismatch,   // written, the read-back differs (firstDifference)
        Saved,      // read from the device into the file
        FileError,  // the file could not be opened, read, created or written: the device untouched
        BadImage,   // the file is not an EDID image (length, checksum): the device untouched
    };
    Kind kind = Kind::FileError;
    std::string message;  // what went wrong, for the user
    size_t firstDifference = 0;
    bool checksumsValid = true;  // of the image read back or saved
    EdidImage image{};           // the image written, or the one read
};

// Every 128-byte block of `image` sums to 0 modulo 256; false with the first block that does not.
bool EdidChecksumsValid(const EdidImage& image, std::string& problem);

// Writes the file's image (1 to 256 bytes, zero-padded, with valid block checksums) and reads it
// back, with the debug lines of each byte. The 500 ms settle between runs on the platform clock.
EdidResult WriteEdidImage(ItemPort& items, PageSignals& signals, EdidConnector connector,
                          const std::string& path);
// Reads the device's 256 bytes into the file (replaced).
EdidResult ReadEdidImage(ItemPort& items, PageSignals& signals, EdidConnector connector,
                         const std::string& path);

// The frames field of a timecode sample (eight BCD digits) as "HH : MM : SS : FFFF".
std::string TimecodeText(ULONG frames);

}  // namespace kv::proppage
