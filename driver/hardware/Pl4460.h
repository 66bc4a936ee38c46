// The PL4460 video chip (alone, or beside the decoder): its initialisation, its
// mode registers (variant, deinterlacer, denoiser, demise filter) and its picture registers. The
// chip's registers are paged; every operation selects its page first. None of these operations
// takes the supervision lock: the callers hold it.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

// The whole initialisation for the current video standard; its writes are not checked. TRUE.
BOOLEAN InitializePL4460(CDevice* pDevice);

// Modes: variant 0-1, deinterlace 0-3, denoise 0-3, demise 0-5; other values write nothing.
void SetPL4460Variant(CDevice* pDevice, ULONG mode);
void SetPL4460Deinterlace(CDevice* pDevice, ULONG mode);
void SetPL4460Denoise(CDevice* pDevice, ULONG mode);
void SetPL4460Demise(CDevice* pDevice, ULONG mode);

// Picture controls, values 0-255 (larger values count as 255); brightness, contrast and
// saturation follow the standard class.
void SetPL4460Brightness(CDevice* pDevice, ULONG value);
void SetPL4460Contrast(CDevice* pDevice, ULONG value);
void SetPL4460Hue(CDevice* pDevice, ULONG value);
void SetPL4460Saturation(CDevice* pDevice, ULONG value);
void SetPL4460Sharpness(CDevice* pDevice);

// One PL4460 register of the page selected last: WritePL4460Register beside the decoder, the decoder
// path (which reaches the PL4460 at 0x90) on every other model.
BOOLEAN WritePl4460(CDevice* pDevice, UCHAR reg, UCHAR value);
void SelectPl4460Page(CDevice* pDevice, UCHAR page);
