// The settings store: every setting of the device context persists as a REG_DWORD value under the
// device instance's driver key. The key is opened and closed around every single value; without a
// physical device object (before the USB start, after the stop) reads and writes do nothing and
// succeed.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

// Reads the value `name` into `destination` (`bytes` bytes). The destination is written only on
// success. A value that is not a REG_DWORD of at least `bytes` bytes is refused
// (STATUS_OBJECT_TYPE_MISMATCH, STATUS_DATA_ERROR) and the user is told once on stderr.
NTSTATUS ReadSetting(CDevice* pDevice, const char* name, void* destination, ULONG bytes);

// Writes `bytes` bytes from `source` as the value `name` of registry type `type`.
NTSTATUS WriteSetting(CDevice* pDevice, const char* name, const void* source, ULONG bytes, ULONG type);

// Loads every setting into the context; a value that cannot be read takes its default. Expects the
// processor-technology word already set to PROCESSOR_TECHNOLOGY_DEFAULT and the model's ProcAmp
// defaults in g_ProcAmpDefaults.
void LoadSettings(CDevice* pDevice);

// Writes every persistent setting, with the plain-name mirrors, then flushes the key so that the
// whole pass reaches the disk in one write. Write failures are ignored.
void SaveSettings(CDevice* pDevice);

// Start step 4: reads CustomDriverTestManagerPlatformProperty (default 0) into the context and
// writes it back at once, so that the value exists after every start. Returns the value.
ULONG LoadTestManagerPlatformFlag(CDevice* pDevice);

// Model adjustment: reads AnalogVideoDecoderStandardNtscOnlyProperty and
// AnalogVideoDecoderStandardPalOnlyProperty (default 0) into the context.
void LoadStandardOnlyFlags(CDevice* pDevice);
