// The capture window for an output width: the decoder's horizontal scaling and the bridge's
// window registers 0x110-0x117.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;
enum class STANDARD_CLASS;

struct WINDOW_ROW {
    ULONG Width;
    UCHAR Scaling;  // decoder register 0x0E
    USHORT HorizontalStart;
    USHORT HorizontalEnd;
};

// The row for an output width; null for a width the bridge has no window for.
const WINDOW_ROW* WindowRowFor(ULONG width);

enum class WINDOW_PATH { Decoder, Pl4460 };

// Programs the window of the current video format (none: nothing is written). The decoder path
// also sets the decoder's scaling; the PL4460 path starts three bytes earlier and uses its own
// vertical lines. Results are not checked.
void ProgramCaptureWindow(CDevice* pDevice, STANDARD_CLASS standardClass, WINDOW_PATH path);
