// The video operations that follow the user's choices: the standard with the capture window for
// the negotiated output size, the picture controls and the input selection. Each stops the
// supervision thread around its chip traffic and restarts it on every outcome; the settings keep
// the requested values when a write fails, so the next power-on applies them again.
#pragma once

#include "platform/kernel/NtStatus.h"

class CDevice;

// Standard registers always; while the analog path is powered also the class timing, the capture
// window and, on the PL4460 models, the PL4460 modes and window. STATUS_IO_DEVICE_ERROR when a
// standard register write fails.
NTSTATUS SetVideoStandardAndWindow(CDevice* pDevice, ULONG standard);
// The picture controls of the active sub-channel; nothing while the analog path is off.
NTSTATUS ApplyPictureControls(CDevice* pDevice);
// The input of AnalogCrossbarVideoInputProperty.
NTSTATUS SelectVideoInput(CDevice* pDevice);

// The native geometry of the most recently created video pin (0 x 0: no video format), and
// whether a VBI stream is open; the streaming pins set them, the capture window follows them at
// the next standard or power-on programming.
void SetVideoFormat(CDevice* pDevice, ULONG width, ULONG height);
void SetVbiStreamOpen(CDevice* pDevice, BOOLEAN open);
