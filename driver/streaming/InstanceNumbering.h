// Filter instance numbers: by default the position i in the driver-wide sequence; multi-board
// models take theirs from the board table, and OEM profiles from their own rules and counters.
#pragma once

#include "driver/core/Device.h"

enum FILTER_NUMBERING_KIND { NumberVideoFilter, NumberAudioFilter };

// The eight counters of CustomCompanyOemXProperty boards, all 0 at load. The video loop of a
// device works on a copy; the audio loop advances the driver-wide ones, so that the video and
// audio filters of one device get the same numbers.
struct OEMX_COUNTERS {
    ULONG Counter[8];
};
extern OEMX_COUNTERS g_OemXCounters;

// The instance number of the filter at position `i`; advances `counters` as the rule that chose
// the number says.
ULONG FilterInstanceNumber(CDevice* pDevice, FILTER_NUMBERING_KIND kind, ULONG i, OEMX_COUNTERS& counters);
