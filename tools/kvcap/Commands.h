// The tool's commands; each returns the process exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

int RunDevices(const GlobalOptions& options);

struct SettingsArgs {
    std::vector<std::string> assignments;
};
int RunSettings(const GlobalOptions& options, const SettingsArgs& args);

// Every filter of the started device with its pins, ranges and medium joins.
CLI::App* AddInfoCommand(CLI::App& app, GlobalOptions& options);
int RunInfo(const GlobalOptions& options);

struct NegotiateArgs {
    std::string pin;  // video, audio or vbi
    std::optional<ULONG> filter;
    std::optional<ULONG> range;
    std::optional<std::string> subtype;
    std::optional<LONG> width;
    std::optional<LONG> height;
    std::optional<LONGLONG> interval;
    std::optional<ULONG> channels;
    std::optional<ULONG> bits;
    std::optional<ULONG> rate;
    ULONG bufferSize = 4096;
};
// The pin's intersection with a caller's range built from one of its own, then SetDataFormat.
CLI::App* AddNegotiateCommand(CLI::App& app, GlobalOptions& options, NegotiateArgs& args);
int RunNegotiate(const GlobalOptions& options, const NegotiateArgs& args);

// "0x" followed by eight hex digits, as statuses and words are shown.
std::string Hex32(unsigned long value);

}  // namespace kvcap
