/*
 * Packs the device descriptor's idVendor and idProduct into a model value and tests that value
 * against a fixed list of analog-decoder boards.
 */
#include "driver/core/Models.h"

#include <algorithm>
#include <array>

#include "driver/core/Device.h"

// Gives 0 until the descriptor has been read, and 0 matches no listed model.
ULONG ModelOf(const CDevice* pDevice) {
    const auto* descriptor = pDevice->m_pUsbDeviceDescriptor;
    return descriptor == nullptr ? 0 : MODEL(descriptor->idVendor, descriptor->idProduct);
}

bool IsDecoderModel(ULONG model) {
    static constexpr std::array kDecoderModels = {
        MODEL(0x7E31, 0x6520), MODEL(0x7E31, 0x6521), MODEL(0x7E31, 0x6522), MODEL(0x7E31, 0x6524),
        MODEL(0x7E31, 0x6525), MODEL(0x7E31, 0x6526), MODEL(0x7E31, 0x652F), MODEL(0x7E36, 0x0411),
        MODEL(0x7E35, 0x0195), MODEL(0x7E35, 0x01D4), MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209),
        MODEL(0x7E37, 0x0408), MODEL(0x7E31, 0xA100), MODEL(0x7E31, 0xB100), MODEL(0x7E31, 0xB104),
    };
    // Only exact matches count, so a family with masked PIDs needs each PID listed.
    return std::find(kDecoderModels.begin(), kDecoderModels.end(), model) != kDecoderModels.end();
}
