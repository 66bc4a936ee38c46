// The tool's commands; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "tools/kvcap/DeviceSession.h"

namespace kvcap {

int RunDevices(const GlobalOptions& options);

struct SettingsArgs {
    std::vector<std::string> assignments;
};
int RunSettings(const GlobalOptions& options, const SettingsArgs& args);

// "0x" followed by eight hex digits, as statuses and words are shown.
std::string Hex32(unsigned long value);

}  // namespace kvcap
