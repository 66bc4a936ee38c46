// The video standard setting as the hardware sequences read it: one bit of the
// KS_AnalogVideoStandard enumeration, in the 525-line (60 Hz) or the 625-line (50 Hz) class.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

enum class STANDARD_CLASS { None, Hz60, Hz50 };

inline constexpr ULONG KS_AnalogVideo_NTSC_M_J = 0x00000002;
inline constexpr ULONG KS_AnalogVideo_NTSC_433 = 0x00000004;
inline constexpr ULONG KS_AnalogVideo_PAL_M = 0x00000200;
inline constexpr ULONG KS_AnalogVideo_PAL_N = 0x00000400;
inline constexpr ULONG KS_AnalogVideo_PAL_60 = 0x00000800;

// The class of a single-bit standard; None for 0, several bits or a bit of neither class.
STANDARD_CLASS StandardClassOf(ULONG standard);
// AnalogVideoDecoderStandardProperty without its change flags.
ULONG CurrentVideoStandard(const CDevice* pDevice);
