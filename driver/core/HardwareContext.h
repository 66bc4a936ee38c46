// Hardware state of the device context, owned by the receiver and signal control: the lock that
// orders analog power changes, what the start-up learnt about the decoder, and the capture format
// that the streaming pins hand over for the capture window.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/kernel/Sync.h"

struct CHardwareContext {
    CHardwareContext() { KeInitializeSemaphore(&m_semAnalogPower, 1, 1); }

    // Orders PowerOnAnalog, PowerOffAnalog and the power handler's suspend and resume, so that two
    // filters starting at once count and program the analog path one after the other. Always
    // taken before the supervision lock, and never held while waiting for a power transition.
    KSEMAPHORE m_semAnalogPower;
    // The analog path has been programmed since its reference last left 0 or the device last
    // slept; guarded by m_semAnalogPower.
    BOOLEAN m_bAnalogPathProgrammed = FALSE;

    // Decoder register 0x00 read 0x59 at the start-up: that revision takes other timing values.
    BOOLEAN m_bDecoderRevision = FALSE;

    // Native width and height of the most recently created video pin; 0 while there is none.
    ULONG m_nVideoFormatWidth = 0;
    ULONG m_nVideoFormatHeight = 0;
    // A VBI stream is open: the capture window then includes the VBI lines at width 720.
    BOOLEAN m_bVbiStreamOpen = FALSE;
};
