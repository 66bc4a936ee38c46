/*
 * Writes fixed lists of bridge or decoder registers in order and stops at the first failed write.
 * It also sets or clears bits of one bridge register by reading it, combining the bits and writing
 * the result back.
 */
#include "driver/hardware/RegisterSequence.h"

#include "driver/usb/RegisterAccess.h"

BOOLEAN WriteBridgeSequence(CDevice* pDevice, std::span<const BRIDGE_WRITE> writes) {
    for (const BRIDGE_WRITE& write : writes) {
        // Earlier writes stay applied when a later one fails; nothing is rolled back.
        if (!WriteRegister(pDevice, write.Register, write.Value)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN WriteDecoderSequence(CDevice* pDevice, std::span<const CHIP_WRITE> writes) {
    for (const CHIP_WRITE& write : writes) {
        if (!WriteDecoderRegister(pDevice, write.Register, write.Value)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN SetBridgeBits(CDevice* pDevice, USHORT reg, UCHAR bits) {
    return WriteRegister(pDevice, reg, static_cast<UCHAR>(ReadRegister(pDevice, reg) | bits));
}

BOOLEAN ClearBridgeBits(CDevice* pDevice, USHORT reg, UCHAR bits) {
    return WriteRegister(pDevice, reg, static_cast<UCHAR>(ReadRegister(pDevice, reg) & ~bits));
}
