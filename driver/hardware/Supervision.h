// The supervision thread and the supervision lock that serialises all hardware programming.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

// Takes the supervision lock and stops the supervision thread; the lock stays taken.
void StopSupervision(CDevice* pDevice);
// Starts the supervision thread if none runs and releases the lock; with a thread running it
// changes nothing.
void StartSupervision(CDevice* pDevice);
// Whether a supervision thread exists (it may be on its way out after a stop request).
BOOLEAN IsSupervisionRunning(const CDevice* pDevice);
// Millisecond sleep at PASSIVE_LEVEL on the platform clock; 0 or less returns at once.
void DelayMs(LONG milliseconds);
