// Creation and close of the capture pins (the KSPIN_DISPATCH Create and Close of each kind).
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/ks/KsFilter.h"

// Video: the connection format's picture, the channel index, the geometry and the settings the
// creation records. STATUS_INSUFFICIENT_RESOURCES for a full stack, a second 16-bit video pin of
// the device, a full channel group or a failed allocation; nothing stays allocated then.
NTSTATUS CreateVideoPin(KSPIN* pin);
NTSTATUS CloseVideoPin(KSPIN* pin);

// VBI: a unit of the format's sample size (17280, 18720, 23040, 24480 or 25920 bytes; any other
// size is refused with STATUS_INVALID_PARAMETER).
NTSTATUS CreateVbiPin(KSPIN* pin);
NTSTATUS CloseVbiPin(KSPIN* pin);

// Audio: one per device; the frame size of the connection format's PCM and the model, and the
// work buffer that takes a packet's samples past a full buffer. STATUS_INSUFFICIENT_RESOURCES for
// a second audio pin or a failed allocation, STATUS_INVALID_PARAMETER for a format that is not
// PCM with a whole frame.
NTSTATUS CreateAudioPin(KSPIN* pin);
NTSTATUS CloseAudioPin(KSPIN* pin);
