// Path power and device power transitions: the analog path is powered by its first stream and off
// after its last, and the hardware comes back after the device returns to D0.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/NtStatus.h"

class CDevice;

// Counts a stream of the analog path (video, audio, VBI); the first one programs the path. With
// `reinitialize` (the power handler's resume, which holds the power lock) the powered path is
// programmed again without counting. STATUS_IO_DEVICE_ERROR when a tested write fails; the stream
// stays counted and the supervision thread runs either way.
NTSTATUS PowerOnAnalog(CDevice* pDevice, BOOLEAN reinitialize);
// Counts a stream of the analog path down; the last one stops capturing. Never fails.
NTSTATUS PowerOffAnalog(CDevice* pDevice);
// Stores the tuner standard while the analog path is powered; 0 keeps the stored one.
NTSTATUS SetAnalogTunerStandard(CDevice* pDevice, ULONG standard);

// The power handler leaving D0: D2 and D3 stop the supervision thread and keep its lock taken.
void SuspendHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to);
// The power handler entering D0: D2 and D3 rerun the start-up, then a powered analog path is
// programmed again and its pipes reset.
void ResumeHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to);
