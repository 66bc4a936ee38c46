// The models whose boards the hardware sequences tell apart, beyond the decoder model list.
#pragma once

#include "driver/core/Models.h"

class CDevice;

// The PL4460 is the only video chip; it sits where the decoder would (I2C 0x90).
inline constexpr ULONG MODEL_PL4460_ONLY = MODEL(0x7E31, 0x6523);
// Decoder and PL4460 side by side.
inline constexpr ULONG MODEL_DECODER_AND_PL4460 = MODEL(0x7E31, 0x6524);
// Two GPIO lines in bridge registers 0x000 and 0x002.
inline constexpr ULONG MODEL_BRIDGE_GPIO = MODEL(0x7E31, 0x6525);

inline USHORT ProductIdOf(ULONG model) {
    return static_cast<USHORT>(model & 0xFFFF);
}

// Models with a PL4460 (6523, 6524).
inline bool HasPl4460(ULONG model) {
    return model == MODEL_PL4460_ONLY || model == MODEL_DECODER_AND_PL4460;
}

// Models with the 16 GPIO lines of the two I2C expanders.
inline bool HasGpioExpanders(ULONG model) {
    return model == MODEL(0x7E31, 0x6520) || model == MODEL(0x7E31, 0x6526);
}

// Models whose supervision thread follows the decoder's lock while the analog path is off.
bool PollsDecoderWhileUnpowered(ULONG model);
