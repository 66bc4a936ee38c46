// Small building blocks of the hardware sequences: fixed lists of bridge or chip register writes,
// and read-modify-write of single bridge register bits.
#pragma once

#include <span>

#include "platform/kernel/NtTypes.h"

class CDevice;

struct BRIDGE_WRITE {
    USHORT Register;
    UCHAR Value;
};

struct CHIP_WRITE {
    UCHAR Register;
    UCHAR Value;
};

// Writes the bridge registers in order; FALSE at the first refused write, which ends the list.
BOOLEAN WriteBridgeSequence(CDevice* pDevice, std::span<const BRIDGE_WRITE> writes);
// Writes the decoder registers in order; FALSE at the first failed write, which ends the list.
BOOLEAN WriteDecoderSequence(CDevice* pDevice, std::span<const CHIP_WRITE> writes);

// Read-modify-write of a bridge register; a failed read counts as 0xFF. The write's result.
BOOLEAN SetBridgeBits(CDevice* pDevice, USHORT reg, UCHAR bits);
BOOLEAN ClearBridgeBits(CDevice* pDevice, USHORT reg, UCHAR bits);
