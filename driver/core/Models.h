// Model identity: the (idVendor, idProduct) pair of the device descriptor, and the model lists
// that hardware decisions test.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

// VID:PID packed as 0xVVVVPPPP; 0 before the device descriptor has been read.
ULONG ModelOf(const CDevice* pDevice);
constexpr ULONG MODEL(USHORT vid, USHORT pid) {
    return (ULONG{vid} << 16) | pid;
}

// The models whose board carries the analog video decoder.
bool IsDecoderModel(ULONG model);
