// Which filter a capture filter is: video or audio, its reference number N, its virtual kind,
// and the input channel it serves.
#pragma once

#include "driver/core/Device.h"
#include "platform/com/Guid.h"

struct FILTER_CLASS {
    bool Audio;
    ULONG Number;       // N: 1 for a template GUID, k for an instance GUID, 0 when nothing matched
    ULONG VirtualKind;  // FILTER_VIRTUAL_*
    ULONG Channel;
    // false for the models whose filters take no descriptor edits after classification
    bool EditsFollow;
};

FILTER_CLASS ClassifyFilter(const CDevice* pDevice, const GUID& referenceGuid);
