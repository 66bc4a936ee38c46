// kvcap compliance: every check group against the started device, one line per group with OK or
// FAIL, then "N passed, N failed"; a failed group makes the exit code non-zero.
#include <CLI/CLI.hpp>

#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/ComplianceChecks.h"
#include "tools/kvcap/ComplianceCommand.h"
#include "tools/kvcap/StartedDevice.h"

namespace kvcap {

namespace {

// Lines of detail printed per failed group; --json carries them all.
constexpr std::size_t kShownFailures = 5;

}  // namespace

// Only registers the subcommand and its help text. The work is done by RunCompliance, which reads
// nothing from the subcommand itself.
CLI::App* AddComplianceCommand(CLI::App& app) {
    return app.add_subcommand(
        "compliance",
        "Start the device and check every property set of every filter and node: requests at every "
        "buffer length, declared ranges, standards, frame rates, shared settings; every pin's formats "
        "and states with a buffer while it runs");
}

Outcome RunCompliance(const GlobalOptions& options) {
    Outcome failure;
    // When no device comes back, the failure that Start filled in is returned as is, and nothing
    // is printed.
    auto device = StartedDevice::Start(options, failure);
    if (!device) {
        return failure;
    }
    // A device that was obtained but failed to start skips every group, yet still reaches Close
    // below. Its start outcome is then what gets returned.
    Outcome outcome = device->StartOutcome();
    std::vector<GroupResult> results;
    // Groups run in this order on one shared PropFilters. CheckCustomRequests must stay last, as
    // its own comment says.
    if (outcome.Ok()) {
        PropFilters filters;
        results.push_back(CheckFiltersOpen(filters));
        results.push_back(CheckStandardRequests(filters));
        results.push_back(CheckProcAmpRanges(filters));
        results.push_back(CheckDecoderStandards(filters));
        results.push_back(CheckFrameRates(filters));
        results.push_back(CheckCrossRoutes(filters));
        results.push_back(CheckAudioNodes(filters));
        results.push_back(CheckEncoderParameters(filters));
        results.push_back(CheckPinFormats());
        results.push_back(CheckPinStates());
        // Last: it touches every custom item, writing back what it read.
        results.push_back(CheckCustomRequests(filters));
    }
    // Close runs whenever a device was obtained. If the combined outcome is not Ok, the group
    // results are discarded and nothing is printed.
    outcome = FirstFailure(outcome, device->Close());
    if (!outcome.Ok()) {
        return outcome;
    }
    unsigned passed = 0;
    unsigned failed = 0;
    std::string text;
    Json groups = Json::array();
    for (const GroupResult& result : results) {
        // A group passes only when it has no failures. Notes, and a check count of zero, never
        // fail it.
        const bool ok = result.failures.empty();
        (ok ? passed : failed) += 1;
        Appendf(text, "%-4s %s (%lu checks)\n", ok ? "OK" : "FAIL", result.name.c_str(), result.checks);
        // Worked example: a group with 7 failures prints its first 5 and then "... and 2 more".
        // The JSON still lists all 7.
        for (std::size_t i = 0; i < result.failures.size() && i < kShownFailures; ++i) {
            text += "     " + result.failures[i] + "\n";
        }
        if (result.failures.size() > kShownFailures) {
            Appendf(text, "     ... and %zu more\n", result.failures.size() - kShownFailures);
        }
        for (const std::string& note : result.notes) {
            text += "     note: " + note + "\n";
        }
        Json group;
        group["name"] = result.name;
        group["result"] = ok ? "OK" : "FAIL";
        group["checks"] = result.checks;
        group["failures"] = result.failures;
        group["notes"] = result.notes;
        groups.push_back(group);
    }
    Appendf(text, "%u passed, %u failed", passed, failed);
    Json out;
    // The status is STATUS_SUCCESS only when no group failed. Any failed group gives
    // STATUS_UNSUCCESSFUL.
    out["status"] = Hex32(failed == 0 ? STATUS_SUCCESS : static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    out["groups"] = groups;
    out["passed"] = passed;
    out["failed"] = failed;
    PrintResultAsIs(options, out, text);
    // The report is printed before this return, so a failing run still shows every group. Two
    // failed groups give "2 compliance groups failed".
    if (failed != 0) {
        return Outcome::Failed(STATUS_UNSUCCESSFUL, std::to_string(failed) + " compliance groups failed");
    }
    return Outcome::Success();
}

}  // namespace kvcap
