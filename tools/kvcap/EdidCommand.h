// kvcap edid write|read --connector hdmi|dvi|vga FILE: the receiver page's EDID rows; kvcap
// regtool: the device page's register and I2C tool (opened with its hot key).
#pragma once

#include <optional>
#include <string>

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

struct EdidArgs {
    std::string connector = "hdmi";
    std::string file;
    std::optional<ULONG> filter;
};
struct EdidCommands {
    CLI::App* writeCommand;
    CLI::App* readCommand;
};
EdidCommands AddEdidCommand(CLI::App& app, EdidArgs& args);
Outcome RunEdid(const GlobalOptions& options, const EdidArgs& args, bool write);

struct RegToolArgs {
    std::string button;  // read, write, i2c-read, i2c-write
    std::string index = "0", value = "0", slave = "0", sub = "0", data = "0";
    std::optional<ULONG> filter;
};
CLI::App* AddRegToolCommand(CLI::App& app, RegToolArgs& args);
Outcome RunRegTool(const GlobalOptions& options, const RegToolArgs& args);

}  // namespace kvcap
