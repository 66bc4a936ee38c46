// The checks of kvcap compliance, one per group: each sends its requests to the opened filters of
// a started device and returns whether every answer held, with the first that did not.
#pragma once

#include <string>
#include <vector>

#include "platform/ks/KsDevice.h"
#include "tools/kvcap/PropRequests.h"

namespace kvcap {

struct GroupResult {
    std::string name;
    unsigned long checks = 0;           // answers compared
    std::vector<std::string> failures;  // what did not hold, one line each
    std::vector<std::string> notes;     // what was left out and why (not a failure)
};

GroupResult CheckFiltersOpen(PropFilters& filters);
GroupResult CheckStandardRequests(PropFilters& filters);
GroupResult CheckCustomRequests(PropFilters& filters);
GroupResult CheckProcAmpRanges(PropFilters& filters);
GroupResult CheckDecoderStandards(PropFilters& filters);
GroupResult CheckFrameRates(PropFilters& filters);
GroupResult CheckCrossRoutes(PropFilters& filters);
GroupResult CheckAudioNodes(PropFilters& filters);
GroupResult CheckEncoderParameters(PropFilters& filters);
// The pins of the started device, through the client calls (CompliancePins.cpp).
GroupResult CheckPinFormats();
GroupResult CheckPinStates();

}  // namespace kvcap
