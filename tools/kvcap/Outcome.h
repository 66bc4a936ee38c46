// How a command ends: the exit code a script tests, the status of what was asked, and the one line
// on standard error that says what failed and why.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/kernel/NtStatus.h"

namespace kvcap {

using Json = nlohmann::ordered_json;

struct GlobalOptions;

// The exit codes, as the README lists them.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,        // the device, the bus or the driver reported a failure; a write did not land
    kExitUsage = 2,         // the command line was refused; nothing was done
    kExitNotSupported = 3,  // the model lacks what was asked for; nothing was sent
    kExitNoDevice = 4,      // the device could not be opened or started, or the driver not loaded
    kExitFile = 5,          // a file could not be read or written (settings store, trace, EEPROM image)
};

struct Outcome {
    int exitCode = kExitOk;
    NTSTATUS status = STATUS_SUCCESS;
    std::string reason;  // one line: what failed and why; empty on success

    bool Ok() const { return exitCode == kExitOk; }

    static Outcome Success() { return {}; }
    static Outcome Failed(NTSTATUS status, std::string reason) {
        return {kExitFailed, status, std::move(reason)};
    }
    static Outcome Usage(std::string reason) {
        return {kExitUsage, STATUS_INVALID_PARAMETER, std::move(reason)};
    }
    static Outcome NotSupported(std::string reason) {
        return {kExitNotSupported, STATUS_NOT_SUPPORTED, std::move(reason)};
    }
    static Outcome NoDevice(NTSTATUS status, std::string reason) {
        return {kExitNoDevice, status, std::move(reason)};
    }
    static Outcome File(NTSTATUS status, std::string reason) {
        return {kExitFile, status, std::move(reason)};
    }
};

// The first failure of the two, else success: a command's own outcome goes before the one of
// closing its device.
Outcome FirstFailure(Outcome first, Outcome second);

// A command's result on stdout: with --json the object with "status" (the STATUS_ name) in front,
// else the text.
void PrintResult(const GlobalOptions& options, const Json& json, const std::string& text, NTSTATUS status);
// A result whose "status" the command sets itself (the NTSTATUS of a request, as 0x and eight hex
// digits): with --json the object as it is, else the text.
void PrintResultAsIs(const GlobalOptions& options, const Json& json, const std::string& text);
// One line of a result stream (status --watch): the JSON object on one line, with "status".
void PrintResultLine(const GlobalOptions& options, const Json& json, const std::string& text,
                     NTSTATUS status);

// Ends the command: the reason on stderr; with --json and no result printed, {"status", "error"}
// on stdout so that a script always reads one object. The exit code.
int Finish(const GlobalOptions& options, const Outcome& outcome);

}  // namespace kvcap
