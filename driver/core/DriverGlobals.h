// Driver-global state: exists once per loaded driver, set at load and never reset. The device
// starts read and advance it without a lock (the host starts one device at a time).
#pragma once

#include "platform/kernel/NtTypes.h"

extern ULONG g_nDeviceCount;
extern ULONG g_nNextVideoFilterInstance;
extern ULONG g_nNextAudioFilterInstance;
extern LONG g_BoardIdTable[32];
