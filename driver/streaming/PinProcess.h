// Process of every capture pin: takes the next client buffer the platform queued and puts a frame
// context for it on the pin's pending list, where the USB transfers fill it.
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/ks/KsFilter.h"

NTSTATUS ProcessCapturePin(KSPIN* pin);
