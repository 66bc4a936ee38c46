// What the three negotiations share: header comparison, the buffer-size handshake of an intersect
// handler, the device behind a filter or pin, and the framing edit of a pin.
#pragma once

#include "driver/core/Device.h"
#include "platform/ks/KsFilter.h"

// MajorFormat, SubFormat and Specifier equal.
bool SameFormatHeader(const KSDATAFORMAT& a, const KSDATAFORMAT& b);

// The intersect handler's answer for a format of `formatSize` bytes: STATUS_BUFFER_OVERFLOW for a
// zero buffer, STATUS_BUFFER_TOO_SMALL for a short one (both report the size), else success.
NTSTATUS FormatBufferHandshake(ULONG formatSize, ULONG bufferSize, ULONG* dataSize);

const CDevice* DeviceOfFilterContext(PVOID context);
const CDevice* DeviceOfPin(const KSPIN* pin);

// Gives the pin its own descriptor and framing and sizes it: `frames` frames of `frameSize`
// bytes. STATUS_UNSUCCESSFUL when the copies cannot be made; the old framing then stays.
NTSTATUS SetPinFraming(KSPIN* pin, ULONG frames, ULONG frameSize);
