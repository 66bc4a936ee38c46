// The edits a new capture filter makes to its own descriptor copy: the medium Ids that bind it to
// its device's crossbar, the audio ranges of HD boards, and the first video ranges that follow the
// decoder standard and the resolution settings. Also the range refresh a decoder-standard request
// asks for. Every edit that cannot be made is skipped; the filter keeps the template values.
#pragma once

#include "driver/core/Device.h"
#include "driver/streaming/FilterClassification.h"
#include "platform/ks/KsFilter.h"

// Medium Ids of the analog input pins (before classification).
void ApplyMediumEdits(KSFILTER* pFilter, const CDevice* pDevice);
// Audio range edits, HD capture edits and the standard-ordered first ranges (after classification).
void ApplyRangeEdits(KSFILTER* pFilter, const CDevice* pDevice, const FILTER_CLASS& filterClass);
// Makes the capture pin's first ranges follow the current decoder standard.
void RefreshRangesForStandard(KSFILTER* pFilter);
