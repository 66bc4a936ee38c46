// What the device's streams read from the board behind the bridge at one instant: the capture
// registers, the decoder's programming and what it receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/signal/FieldTiming.h"
#include "emulator/signal/Picture.h"

namespace kv::emu {

struct StreamView {
    bool captureEnabled = false;        // bridge 0x100 bit 7: the analog path streams
    bool vbiLines = false;              // bridge 0x103 = 1: the window starts with the VBI lines
    std::uint16_t horizontalStart = 0;  // bridge window 0x110-0x117: bytes of a line, lines of a field
    std::uint16_t verticalStart = 0;
    std::uint16_t horizontalEnd = 0;
    std::uint16_t verticalEnd = 0;
    std::uint16_t lineOrigin = 3;                 // the bridge byte where a full-width decoded line starts
    unsigned horizontalScale = 1;                 // decoder 0x0E: 0x11 full, 0x12 half, 0x14 quarter width
    LineStandard lines = LineStandard::Lines525;  // the programmed standard's class: the field rate
    std::optional<TestPattern> pattern;           // the locked signal's picture; none: black
    bool cgms = false;
    unsigned macrovision = 0;
    std::string captions;
    std::uint32_t analogPowerOns = 0;  // rising edges of bridge 0x000 bit 5 (analog power-on)
    std::int32_t audioPpm = 0;         // the audio clock's drift against the platform clock
};

}  // namespace kv::emu
