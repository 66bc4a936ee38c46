// The supervision thread and the supervision lock that serialises all hardware programming.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

// Takes the supervision lock and stops the supervision thread; the lock stays taken.
void StopSupervision(CDevice* pDevice);
// Starts the supervision thread if none runs and releases the lock.
void StartSupervision(CDevice* pDevice);
// Millisecond sleep at PASSIVE_LEVEL on the platform clock.
void DelayMs(LONG milliseconds);
