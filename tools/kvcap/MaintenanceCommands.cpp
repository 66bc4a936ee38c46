// kvcap eeprom, board-memory, gpio and debug-reg: the board maintenance of a started device as the
// debug properties run it, through the driver's maintenance entry.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

constexpr ULONG kEepromRewind = 0x94518780;
constexpr ULONG kEepromWords = 64;
constexpr ULONG kBoardMemorySize = 16;

// A started device and the driver's maintenance entry.
class Maintenance {
  public:
    bool Start(const GlobalOptions& options) {
        std::string error;
        m_device = StartedDevice::Start(options, error);
        if (!m_device) {
            std::fprintf(stderr, "kvcap: %s\n", error.c_str());
            return false;
        }
        if (!NT_SUCCESS(m_device->StartStatus())) {
            std::fprintf(stderr, "kvcap: the device start failed: %s\n",
                         StatusText(m_device->StartStatus()).c_str());
            return false;
        }
        return true;
    }

    // One operation; false (after saying why) when the driver refused it.
    bool Run(KV_REGISTER_ACCESS& access) {
        const NTSTATUS status = m_device->Module().RegisterAccess(m_device->Device(), &access);
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "kvcap: the driver refused the operation: %s\n", StatusText(status).c_str());
            return false;
        }
        return true;
    }

    bool Run(KV_REGISTER_OPERATION operation, ULONG word = 0, LONG* result = nullptr) {
        KV_REGISTER_ACCESS access{};
        access.Operation = operation;
        access.Word = word;
        if (!Run(access)) {
            return false;
        }
        if (result != nullptr) {
            *result = access.Result;
        }
        return true;
    }

    // Rewinds the EEPROM cursor and reads words until it stands at `address`.
    bool SeekEeprom(ULONG address) {
        if (!Run(KvWriteEepromAtCursor, kEepromRewind)) {
            return false;
        }
        for (ULONG skipped = 0; skipped < address / 4; ++skipped) {
            if (!Run(KvReadEepromAtCursor)) {
                return false;
            }
        }
        return true;
    }

    bool ReadEepromWords(ULONG count, std::vector<ULONG>& words) {
        for (ULONG i = 0; i < count; ++i) {
            LONG value = 0;
            if (!Run(KvReadEepromAtCursor, 0, &value)) {
                return false;
            }
            words.push_back(static_cast<ULONG>(value));
        }
        return true;
    }

    // The board-memory key the device holds (CustomDebugBoardMemoryWriteKeyProperty).
    std::optional<ULONG> BoardMemoryKey() const {
        std::optional<ULONG> key;
        m_device->Module().QueryDevice(
            m_device->Device(), nullptr,
            [](const KV_SETTING_VIEW* view, void* context) {
                if (view->Values != nullptr &&
                    std::strcmp(view->Name, "CustomDebugBoardMemoryWriteKeyProperty") == 0) {
                    *static_cast<std::optional<ULONG>*>(context) = static_cast<ULONG>(view->Values[0]);
                }
            },
            &key);
        return key;
    }

  private:
    std::unique_ptr<StartedDevice> m_device;
};

void Print(const GlobalOptions& options, const nlohmann::ordered_json& json, const std::string& text) {
    std::printf("%s\n", options.json ? json.dump(2).c_str() : text.c_str());
}

nlohmann::ordered_json WordArray(const std::vector<ULONG>& words) {
    auto array = nlohmann::ordered_json::array();
    for (ULONG word : words) {
        array.push_back(Hex(word, 8));
    }
    return array;
}

// Rows of 16 bytes, the words' bytes in memory order.
std::string EepromRows(ULONG address, const std::vector<ULONG>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i % 4 == 0) {
            text += (i == 0 ? "" : "\n") + Hex(address + 4 * i, 2) + ":";
        }
        for (int byte = 0; byte < 4; ++byte) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02X", static_cast<unsigned>((words[i] >> (8 * byte)) & 0xFF));
            text += hex;
        }
    }
    return text;
}

bool ParseAddress(const std::string& text, ULONG& address) {
    unsigned long value = 0;
    if (!Parse("--at", text, 0xFC, value)) {
        return false;
    }
    if (value % 4 != 0) {
        std::fprintf(stderr, "kvcap: --at must be a multiple of 4: the cursor moves in words\n");
        return false;
    }
    address = static_cast<ULONG>(value);
    return true;
}

int RunEepromRead(const GlobalOptions& options, const EepromArgs& args) {
    ULONG address = 0;
    if (!ParseAddress(args.at, address)) {
        return 2;
    }
    const ULONG count = std::min<ULONG>(args.count, (0x100 - address) / 4);
    Maintenance device;
    std::vector<ULONG> words;
    if (!device.Start(options) || !device.SeekEeprom(address) || !device.ReadEepromWords(count, words)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["address"] = Hex(address, 2);
    json["words"] = WordArray(words);
    Print(options, json, EepromRows(address, words));
    return 0;
}

int RunEepromWrite(const GlobalOptions& options, const EepromArgs& args) {
    ULONG address = 0;
    if (!ParseAddress(args.at, address)) {
        return 2;
    }
    std::vector<ULONG> values;
    for (const auto& text : args.values) {
        unsigned long value = 0;
        if (!Parse("WORD", text, 0xFFFFFFFF, value)) {
            return 2;
        }
        values.push_back(static_cast<ULONG>(value));
    }
    if (values.empty() || address + 4 * values.size() > 0x100) {
        std::fprintf(stderr, "kvcap: give 1 to %lu words for address %s\n",
                     static_cast<unsigned long>((0x100 - address) / 4), Hex(address, 2).c_str());
        return 2;
    }
    Maintenance device;
    if (!device.Start(options) || !device.SeekEeprom(address)) {
        return 1;
    }
    for (ULONG value : values) {
        if (!device.Run(KvWriteEepromAtCursor, value)) {
            return 1;
        }
    }
    std::vector<ULONG> readBack;
    if (!device.SeekEeprom(address) || !device.ReadEepromWords(static_cast<ULONG>(values.size()), readBack)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["address"] = Hex(address, 2);
    json["written"] = WordArray(values);
    json["read_back"] = WordArray(readBack);
    std::string text = "written at " + Hex(address, 2) + "\n" + EepromRows(address, values) +
                       "\nread back\n" + EepromRows(address, readBack);
    if (readBack != values) {
        text += "\n(the EEPROM is write-protected outside board-memory writes: cursor writes do not land)";
    }
    Print(options, json, text);
    return 0;
}

int RunBoardMemoryRead(const GlobalOptions& options) {
    Maintenance device;
    KV_REGISTER_ACCESS access{};
    access.Operation = KvReadBoardMemory;
    if (!device.Start(options) || !device.Run(access)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["bytes"] = Bytes(access.Data, kBoardMemorySize);
    Print(options, json, Bytes(access.Data, kBoardMemorySize));
    return 0;
}

int RunBoardMemoryWrite(const GlobalOptions& options, const BoardMemoryArgs& args) {
    if (args.bytes.size() != kBoardMemorySize) {
        std::fprintf(stderr, "kvcap: give exactly %u bytes\n", kBoardMemorySize);
        return 2;
    }
    KV_REGISTER_ACCESS write{};
    write.Operation = KvWriteBoardMemory;
    for (std::size_t i = 0; i < args.bytes.size(); ++i) {
        unsigned long byte = 0;
        if (!Parse("BYTE", args.bytes[i], 0xFF, byte)) {
            return 2;
        }
        write.Data[i] = static_cast<UCHAR>(byte);
    }
    unsigned long key = 0;
    if (!args.key.empty() && !Parse("--key", args.key, 0xFFFFFFFF, key)) {
        return 2;
    }
    Maintenance device;
    if (!device.Start(options)) {
        return 1;
    }
    if (args.key.empty()) {
        // The tool sends the key the driver holds, as every tool that writes the board memory must.
        const std::optional<ULONG> deviceKey = device.BoardMemoryKey();
        if (!deviceKey) {
            std::fprintf(stderr, "kvcap: the driver does not report its board-memory key\n");
            return 1;
        }
        key = *deviceKey;
    }
    KV_REGISTER_ACCESS read{};
    read.Operation = KvReadBoardMemory;
    if (!device.Run(KvSetBoardMemoryWriteEnable, static_cast<ULONG>(key)) || !device.Run(write) ||
        !device.Run(read)) {
        return 1;
    }
    const bool landed = std::memcmp(read.Data, write.Data, kBoardMemorySize) == 0;
    nlohmann::ordered_json json;
    json["key"] = Hex(key, 8);
    json["written"] = Bytes(write.Data, kBoardMemorySize);
    json["read_back"] = Bytes(read.Data, kBoardMemorySize);
    json["ok"] = landed;
    Print(options, json,
          "key " + Hex(key, 8) + "\nwritten    " + Bytes(write.Data, kBoardMemorySize) + "\nread back  " +
              Bytes(read.Data, kBoardMemorySize) +
              (landed ? "" : "\n(not written: the key does not unlock it)"));
    return landed ? 0 : 1;
}

int RunGpio(const GlobalOptions& options, const GpioArgs& args) {
    unsigned long direction = 0;
    unsigned long data = 0;
    if ((args.direction && !Parse("--direction", *args.direction, 0xFFFF, direction)) ||
        (args.data && !Parse("--data", *args.data, 0xFFFF, data))) {
        return 2;
    }
    Maintenance device;
    LONG lines = 0;
    if (!device.Start(options) ||
        (args.direction && !device.Run(KvSetGpioDirection, static_cast<ULONG>(direction))) ||
        (args.data && !device.Run(KvSetGpioData, static_cast<ULONG>(data))) ||
        !device.Run(KvGetGpioData, 0, &lines)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["direction"] = args.direction ? nlohmann::ordered_json(Hex(direction, 4)) : nlohmann::ordered_json();
    json["data"] = args.data ? nlohmann::ordered_json(Hex(data, 4)) : nlohmann::ordered_json();
    json["lines"] = Hex(static_cast<unsigned long>(lines), 4);
    std::string text;
    if (args.direction) {
        text += "direction  " + Hex(direction, 4) + "\n";
    }
    if (args.data) {
        text += "data       " + Hex(data, 4) + "\n";
    }
    text += "lines      " + Hex(static_cast<unsigned long>(lines), 4);
    Print(options, json, text);
    return 0;
}

int RunDebugRegister(const GlobalOptions& options, const DebugRegisterArgs& args) {
    unsigned long address = 0;
    unsigned long value = 0;
    if (!Parse("ADDR", args.address, 0xFF, address) ||
        (args.write && !Parse("VALUE", args.value, 0xFF, value))) {
        return 2;
    }
    Maintenance device;
    KV_REGISTER_ACCESS access{};
    access.Operation = args.write ? KvWriteDebugRegister : KvReadDebugRegister;
    access.Address = static_cast<USHORT>(address);
    access.Value = static_cast<UCHAR>(value);
    if (!device.Start(options) || !device.Run(access)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["register"] = Hex(address, 2);
    if (args.write) {
        const bool ok = access.Result == 1;
        json["value"] = Hex(value, 2);
        json["ok"] = ok;
        Print(options, json, "decoder " + Hex(address, 2) + " <- " + Hex(value, 2) + (ok ? "" : " FAILED"));
        return ok ? 0 : 1;
    }
    if (access.Result < 0) {
        json["value"] = nullptr;
        Print(options, json, "this model has no decoder: nothing was sent");
        return 1;
    }
    json["value"] = Hex(static_cast<unsigned long>(access.Result), 2);
    Print(options, json,
          "decoder " + Hex(address, 2) + " = " + Hex(static_cast<unsigned long>(access.Result), 2));
    return 0;
}

}  // namespace

MaintenanceCommands AddMaintenanceCommands(CLI::App& app, GlobalOptions& options, MaintenanceArgs& args) {
    MaintenanceCommands commands;
    commands.eeprom = app.add_subcommand("eeprom", "Start the device and use its EEPROM through the cursor");
    commands.eeprom->require_subcommand(1);
    auto* eepromRead =
        commands.eeprom->add_subcommand("read", "Rewind the cursor and read words from --at on");
    eepromRead->add_option("--at", args.eeprom.at, "Address, a multiple of 4")->capture_default_str();
    eepromRead->add_option("-n,--count", args.eeprom.count, "Words to read")
        ->check(CLI::Range(1u, kEepromWords))
        ->capture_default_str();
    eepromRead->add_flag("--json", options.json, "Print results as JSON");
    auto* eepromWrite = commands.eeprom->add_subcommand("write", "Write words at the cursor from --at on");
    eepromWrite->add_option("WORD", args.eeprom.values, "32-bit words, first byte lowest")->required();
    eepromWrite->add_option("--at", args.eeprom.at, "Address, a multiple of 4")->capture_default_str();
    eepromWrite->add_flag("--json", options.json, "Print results as JSON");
    eepromWrite->callback([&args] { args.eeprom.write = true; });

    commands.boardMemory =
        app.add_subcommand("board-memory", "Start the device and read or write the 16-byte board memory");
    commands.boardMemory->require_subcommand(1);
    auto* memoryRead = commands.boardMemory->add_subcommand("read", "Read the board memory");
    memoryRead->add_flag("--json", options.json, "Print results as JSON");
    auto* memoryWrite = commands.boardMemory->add_subcommand("write", "Write the board memory");
    memoryWrite->add_option("BYTES", args.boardMemory.bytes, "16 bytes (decimal or 0x hex)")->required();
    memoryWrite->add_option("--key", args.boardMemory.key,
                            "Write-enable word to send (default: the driver's key setting)");
    memoryWrite->add_flag("--json", options.json, "Print results as JSON");
    memoryWrite->callback([&args] { args.boardMemory.write = true; });

    commands.gpio = app.add_subcommand("gpio", "Start the device, set its GPIO lines and read them");
    commands.gpio->add_option("--direction", args.gpio.direction, "Direction mask (bit set: output)");
    commands.gpio->add_option("--data", args.gpio.data, "Data for the output lines");
    commands.gpio->add_flag("--json", options.json, "Print results as JSON");

    commands.debugRegister = app.add_subcommand(
        "debug-reg", "Start the device and read or write a decoder register as the register tool");
    commands.debugRegister->require_subcommand(1);
    auto* debugRead = commands.debugRegister->add_subcommand("read", "Read a decoder register");
    debugRead->add_option("ADDR", args.debugRegister.address, "Register (decimal or 0x hex)")->required();
    debugRead->add_flag("--json", options.json, "Print results as JSON");
    auto* debugWrite = commands.debugRegister->add_subcommand("write", "Write a decoder register");
    debugWrite->add_option("ADDR", args.debugRegister.address, "Register (decimal or 0x hex)")->required();
    debugWrite->add_option("VALUE", args.debugRegister.value, "Byte to write")->required();
    debugWrite->add_flag("--json", options.json, "Print results as JSON");
    debugWrite->callback([&args] { args.debugRegister.write = true; });
    return commands;
}

bool MaintenanceCommandParsed(const MaintenanceCommands& commands) {
    return commands.eeprom->parsed() || commands.boardMemory->parsed() || commands.gpio->parsed() ||
           commands.debugRegister->parsed();
}

int RunMaintenanceCommand(const GlobalOptions& options, const MaintenanceCommands& commands,
                          const MaintenanceArgs& args) {
    if (commands.eeprom->parsed()) {
        return args.eeprom.write ? RunEepromWrite(options, args.eeprom) : RunEepromRead(options, args.eeprom);
    }
    if (commands.boardMemory->parsed()) {
        return args.boardMemory.write ? RunBoardMemoryWrite(options, args.boardMemory)
                                      : RunBoardMemoryRead(options);
    }
    if (commands.gpio->parsed()) {
        return RunGpio(options, args.gpio);
    }
    return RunDebugRegister(options, args.debugRegister);
}

}  // namespace kvcap
