/*
 * Writes a command's result to stdout, as indented JSON with --json or as text, and ends the
 * command in Finish, which turns an Outcome into its exit code. PrintResult and PrintResultAsIs
 * set a file-wide flag that Finish reads, so a failure after a printed result adds no second JSON
 * object. PrintResultLine leaves the flag unset, so a failing stream still ends with an error
 * object. Finish must run after any printing for the flag to count.
 */
#include "tools/kvcap/Outcome.h"

#include <cstdio>

#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// Whether the command printed its result: a failure after it needs no second object.
bool g_resultPrinted = false;

// Builds a new ordered object with "status" first and copies the rest after it, dropping any
// "status" the caller set, so the name given here always wins.
Json WithStatus(const Json& json, NTSTATUS status) {
    Json out;
    out["status"] = StatusName(status);
    for (const auto& [name, value] : json.items()) {
        if (name != "status") {
            out[name] = value;
        }
    }
    return out;
}

}  // namespace

Outcome FirstFailure(Outcome first, Outcome second) {
    return first.Ok() ? std::move(second) : std::move(first);
}

void PrintResult(const GlobalOptions& options, const Json& json, const std::string& text, NTSTATUS status) {
    if (options.json) {
        std::printf("%s\n", WithStatus(json, status).dump(2).c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
    g_resultPrinted = true;
}

void PrintResultAsIs(const GlobalOptions& options, const Json& json, const std::string& text) {
    std::printf("%s\n", options.json ? json.dump(2).c_str() : text.c_str());
    std::fflush(stdout);
    g_resultPrinted = true;
}

void PrintResultLine(const GlobalOptions& options, const Json& json, const std::string& text,
                     NTSTATUS status) {
    std::printf("%s\n", options.json ? WithStatus(json, status).dump().c_str() : text.c_str());
    std::fflush(stdout);
}

int Finish(const GlobalOptions& options, const Outcome& outcome) {
    if (outcome.Ok()) {
        return kExitOk;
    }
    if (options.json && !g_resultPrinted) {
        Json error;
        error["status"] = StatusName(outcome.status);
        error["error"] = outcome.reason;
        std::printf("%s\n", error.dump(2).c_str());
        std::fflush(stdout);
    }
    // One line, whatever the reason was assembled from.
    std::string line = outcome.reason;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "kvcap: %s\n", line.c_str());
    return outcome.exitCode;
}

}  // namespace kvcap
