// The status panel's lines, formed from the items the refresh reads. Each text starts with ": ".
#pragma once

#include <string>

#include "platform/kernel/NtTypes.h"

namespace kv::proppage {

struct StatusItems {
    ULONG deviceKey = 0;         // 0
    ULONG busNumber = 0;         // 2
    ULONG firmware = 0;          // 6
    ULONG masterNumber = 0;      // 14
    ULONG resolution = 0;        // 210: width << 16 | height
    ULONG frameRate = 0;         // 208
    ULONG outputFrameRate = 0;   // 274
    ULONG interlaced = 0;        // 223
    ULONG locked = 0;            // 230
    ULONG fractionalRate = 0;    // 241: rates x 1000/1001
    ULONG audioRate = 0;         // 253
    ULONG hdcp = 0;              // 202
    ULONG colorimetry = 0;       // 370
    ULONG colorRange = 0;        // 371
    ULONG previewVideo[4] = {};  // 351-354
    ULONG previewAudio = 0;      // 361
    ULONG encoderVideo = 0;      // 430
    ULONG debugInfo = 0;         // 271
};

// Whether the board is one of the encoder models, whose pages show the encoder tab.
bool HasEncoder(ULONG deviceKey);

std::string DriverVersionText(const StatusItems& items);
std::string CardInfoText(const StatusItems& items);
std::string StreamInfoText(const StatusItems& items);
// SIGNAL LOCK / LOSS, or the detailed form when a resolution and a frame rate are known.
std::string SignalStatusText(const StatusItems& items);
// Whether SignalStatusText gave the detailed (locked) form.
bool SignalDetailed(const StatusItems& items);
std::string ColorimetryText(ULONG value);
std::string ColorRangeText(ULONG value);
std::string DebugInfoText(ULONG value);

}  // namespace kv::proppage
