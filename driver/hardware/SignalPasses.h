// One pass of the supervision thread: it polls the video chip for lock and copy protection,
// publishes the status in the device context, finishes the audio start and, in split mode,
// alternates the decoder between two inputs.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

void RunSupervisionPass(CDevice* pDevice);

// Macrovision status (0-3) from the low nibble of decoder register 0x30.
ULONG MacrovisionFromDecoder(UCHAR value);
