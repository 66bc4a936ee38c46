// The tool's commands; each returns its outcome, which main turns into the exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ks/KsFilter.h"
#include "platform/ks/client/KsClient.h"
#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

Outcome RunDevices(const GlobalOptions& options);

struct SettingsArgs {
    std::vector<std::string> assignments;
};
Outcome RunSettings(const GlobalOptions& options, const SettingsArgs& args);

// Every filter of the started device with its pins, ranges and medium joins.
CLI::App* AddInfoCommand(CLI::App& app);
Outcome RunInfo(const GlobalOptions& options);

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
    bool preview = false;  // the preview pin instead of the capture pin
};
// The largest format buffer negotiate offers: far above any format a pin produces, so that a
// caller's size cannot drive the allocation.
inline constexpr ULONG kMaxFormatBuffer = 65536;
// The format negotiate arrives at: the filter (index, interface path and reference string), the
// pin, the range and the intersection's result and bytes.
struct NegotiatedFormat {
    ULONG filterIndex = 0;
    std::string path;
    std::string reference;
    ULONG pinId = 0;
    ULONG rangeIndex = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG size = 0;
    std::vector<LONGLONG> bytes;  // the format, 8-byte aligned
    Json format;
};
// A caller's range built from one of the pin's own with the asked fields, intersected by the pin,
// all through the client calls on the hosted device's filters. False with `error` when no filter
// has the pin or the range cannot be chosen. With `keepFilter` the filter handle stays open for
// the caller, who closes it.
bool NegotiateFormat(const NegotiateArgs& args, NegotiatedFormat& result, std::string& error,
                     kv::ks::client::KsHandle* keepFilter = nullptr);
// The pin's intersection with a caller's range built from one of its own, then SetDataFormat.
CLI::App* AddNegotiateCommand(CLI::App& app, NegotiateArgs& args);
Outcome RunNegotiate(const GlobalOptions& options, const NegotiateArgs& args);

// kvcap reg read|write: a bridge register, or with --decoder / --pl4460 a register of that chip.
struct RegisterArgs {
    bool write = false;
    bool decoder = false;
    bool pl4460 = false;
    std::string address;
    std::string value;
};
CLI::App* AddRegisterCommand(CLI::App& app, RegisterArgs& args);
Outcome RunRegister(const GlobalOptions& options, const RegisterArgs& args);

// kvcap i2c read|write: one transfer of the bridge's I2C master.
struct I2cArgs {
    bool write = false;
    std::string slave;               // 8-bit write address
    std::vector<std::string> bytes;  // sent first (for a read: the sub-address bytes)
    unsigned count = 1;              // bytes to read
};
CLI::App* AddI2cCommand(CLI::App& app, I2cArgs& args);
Outcome RunI2c(const GlobalOptions& options, const I2cArgs& args);

// kvcap status: the signal status the supervision thread publishes, after --for seconds or, with
// --watch, once a second.
struct StatusArgs {
    bool watch = false;
    std::optional<double> seconds;
};
CLI::App* AddStatusCommand(CLI::App& app, StatusArgs& args);
Outcome RunStatus(const GlobalOptions& options, const StatusArgs& args);

// kvcap eeprom | board-memory | gpio | debug-reg: the board maintenance of the debug properties.
struct EepromArgs {
    bool write = false;
    std::string at = "0";  // address of the first word
    unsigned count = 64;   // words to read
    std::vector<std::string> values;
};
struct BoardMemoryArgs {
    bool write = false;
    std::vector<std::string> bytes;
    std::string key;  // empty: the driver's key setting
};
struct GpioArgs {
    std::optional<std::string> direction;
    std::optional<std::string> data;
};
struct DebugRegisterArgs {
    bool write = false;
    std::string address;
    std::string value;
};
struct MaintenanceArgs {
    EepromArgs eeprom;
    BoardMemoryArgs boardMemory;
    GpioArgs gpio;
    DebugRegisterArgs debugRegister;
};
struct MaintenanceCommands {
    CLI::App* eeprom = nullptr;
    CLI::App* boardMemory = nullptr;
    CLI::App* gpio = nullptr;
    CLI::App* debugRegister = nullptr;
};
MaintenanceCommands AddMaintenanceCommands(CLI::App& app, MaintenanceArgs& args);
bool MaintenanceCommandParsed(const MaintenanceCommands& commands);
Outcome RunMaintenanceCommand(const GlobalOptions& options, const MaintenanceCommands& commands,
                              const MaintenanceArgs& args);

// "0x" followed by eight hex digits, as statuses and words are shown.
std::string Hex32(unsigned long value);

// kvcap register / unregister: runs a COM server module's DllRegisterServer / DllUnregisterServer
// against the store's HKEY_CLASSES_ROOT.
struct RegisterServerArgs {
    std::string module;  // empty: QELPROP.AX beside kvcap
};
// Adds both commands; returns "register", with "unregister" in `*unregister`.
CLI::App* AddRegisterServerCommands(CLI::App& app, RegisterServerArgs& args, CLI::App** unregister);
Outcome RunRegisterServer(const GlobalOptions& options, const RegisterServerArgs& args, bool registering);

}  // namespace kvcap
