/*
 * Tells whether a model is one of the eleven MODEL values listed in kModels, by linear search.
 */
#include "driver/hardware/HardwareModels.h"

#include <algorithm>
#include <array>

bool PollsDecoderWhileUnpowered(ULONG model) {
    static constexpr std::array kModels = {
        MODEL(0x7E31, 0x6520), MODEL(0x7E31, 0x6521), MODEL(0x7E31, 0x6522), MODEL(0x7E31, 0x6524),
        MODEL(0x7E31, 0x6525), MODEL(0x7E31, 0x6526), MODEL(0x7E36, 0x0411), MODEL(0x7E35, 0x0195),
        MODEL(0x7E35, 0x01D4), MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209),
    };
    return std::find(kModels.begin(), kModels.end(), model) != kModels.end();
}
