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
#include "tools/kvcap/MaintenanceSession.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// 64 words of 4 bytes cover addresses 0x00 to 0xFF, the 0x100 bound that the read clip and the
// write check use.
constexpr ULONG kEepromWords = 64;
// Size of the board memory in bytes: the number of bytes a write must give, and the length
// compared and printed from Data.
constexpr ULONG kBoardMemorySize = 16;

// Each word becomes an 8-digit hex string, so JSON readers see the whole 32 bits.
Json WordArray(const std::vector<ULONG>& words) {
    auto array = Json::array();
    for (ULONG word : words) {
        array.push_back(Hex(word, 8));
    }
    return array;
}

// Rows of 16 bytes, the words' bytes in memory order.
std::string EepromRows(ULONG address, const std::vector<ULONG>& words) {
    // Every fourth word opens a row labelled with its byte address, and each word's bytes print
    // low byte first. For address 0x10 and the word 0x11223344 the row reads "10: 44 33 22 11".
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i % 4 == 0) {
            text += (i == 0 ? "" : "\n") + Hex(address + 4 * i, 2) + ":";
        }
        for (int byte = 0; byte < 4; ++byte) {
            // Four chars hold " XX" and the terminator: three visible chars for a byte masked to
            // 0..0xFF.
            char hex[4];
            std::snprintf(hex, sizeof(hex), " %02X", static_cast<unsigned>((words[i] >> (8 * byte)) & 0xFF));
            text += hex;
        }
    }
    return text;
}

// Parse caps the value at 0xFC, the last word address below 0x100. The multiple-of-4 check is
// there because SeekEeprom moves the cursor only in whole words, reading address / 4 of them.
bool ParseAddress(const std::string& text, ULONG& address, Outcome& failure) {
    unsigned long value = 0;
    if (!Parse("--at", text, 0xFC, value, failure)) {
        return false;
    }
    if (value % 4 != 0) {
        failure = Outcome::Usage("--at must be a multiple of 4: the cursor moves in words");
        return false;
    }
    address = static_cast<ULONG>(value);
    return true;
}

Outcome RunEepromRead(const GlobalOptions& options, const EepromArgs& args) {
    ULONG address = 0;
    Outcome failure;
    if (!ParseAddress(args.at, address, failure)) {
        return failure;
    }
    // Clips the count to the words left before 0x100. With --at 0xF0 and -n 64 only (0x100 - 0xF0)
    // / 4 = 4 words are read.
    const ULONG count = std::min<ULONG>(args.count, (0x100 - address) / 4);
    MaintenanceSession device;
    std::vector<ULONG> words;
    // Each step runs only if the one before succeeded. Close always runs and keeps the first
    // failure, so a failed seek still closes the device.
    Outcome outcome = device.Start(options);
    if (outcome.Ok()) {
        outcome = device.SeekEeprom(address);
    }
    if (outcome.Ok()) {
        outcome = device.ReadEepromWords(address, count, words);
    }
    outcome = device.Close(std::move(outcome));
    if (!outcome.Ok()) {
        return outcome;
    }
    Json json;
    json["address"] = Hex(address, 2);
    json["words"] = WordArray(words);
    PrintResult(options, json, EepromRows(address, words), STATUS_SUCCESS);
    return outcome;
}

Outcome RunEepromWrite(const GlobalOptions& options, const EepromArgs& args) {
    ULONG address = 0;
    Outcome failure;
    if (!ParseAddress(args.at, address, failure)) {
        return failure;
    }
    std::vector<ULONG> values;
    for (const auto& text : args.values) {
        unsigned long value = 0;
        if (!Parse("WORD", text, 0xFFFFFFFF, value, failure)) {
            return failure;
        }
        values.push_back(static_cast<ULONG>(value));
    }
    // Rejects an empty list and any list that would run past 0x100. For --at 0xF8 the message
    // allows 1 to 2 words, and 3 words fail because 0xF8 + 12 > 0x100.
    if (values.empty() || address + 4 * values.size() > 0x100) {
        return Outcome::Usage("give 1 to " + std::to_string((0x100 - address) / 4) + " words for address " +
                              Hex(address, 2));
    }
    MaintenanceSession device;
    Outcome outcome = device.Start(options);
    if (outcome.Ok()) {
        outcome = device.SeekEeprom(address);
    }
    // No seek between writes: consecutive words go to the cursor as it stands after each one,
    // which is how the labels count address + 4 * i.
    for (std::size_t i = 0; outcome.Ok() && i < values.size(); ++i) {
        outcome = device.Run(KvWriteEepromAtCursor, "eeprom write at " + Hex(address + 4 * i, 2), values[i]);
    }
    std::vector<ULONG> readBack;
    // Rewinds and seeks again to the same address, then reads back as many words as were written,
    // to check what the EEPROM now holds.
    if (outcome.Ok()) {
        outcome = device.SeekEeprom(address);
    }
    if (outcome.Ok()) {
        outcome = device.ReadEepromWords(address, static_cast<ULONG>(values.size()), readBack);
    }
    outcome = device.Close(std::move(outcome));
    if (!outcome.Ok()) {
        return outcome;
    }
    // Compares the whole vectors, length and order included. The output is printed before a
    // mismatch is returned as a failure, so the user sees both lists either way.
    const bool landed = readBack == values;
    const NTSTATUS status = landed ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    Json json;
    json["address"] = Hex(address, 2);
    json["written"] = WordArray(values);
    json["read_back"] = WordArray(readBack);
    json["landed"] = landed;
    PrintResult(options, json,
                "written at " + Hex(address, 2) + "\n" + EepromRows(address, values) + "\nread back\n" +
                    EepromRows(address, readBack),
                status);
    if (!landed) {
        return Outcome::Failed(status, "eeprom write at " + Hex(address, 2) +
                                           ": the read-back differs; the EEPROM is write-protected outside "
                                           "board-memory writes, so cursor writes do not land");
    }
    return outcome;
}

// `access.Data` is filled by Run through the reference; the same 16 bytes go to both the JSON and
// the text.
Outcome RunBoardMemoryRead(const GlobalOptions& options) {
    MaintenanceSession device;
    KV_REGISTER_ACCESS access{};
    access.Operation = KvReadBoardMemory;
    Outcome outcome = device.Start(options);
    if (outcome.Ok()) {
        outcome = device.Run(access, "board-memory read");
    }
    outcome = device.Close(std::move(outcome));
    if (!outcome.Ok()) {
        return outcome;
    }
    Json json;
    json["bytes"] = Bytes(access.Data, kBoardMemorySize);
    PrintResult(options, json, Bytes(access.Data, kBoardMemorySize), STATUS_SUCCESS);
    return outcome;
}

Outcome RunBoardMemoryWrite(const GlobalOptions& options, const BoardMemoryArgs& args) {
    // The count is checked before any byte is parsed or the device is started, so a wrong count
    // costs no device start.
    if (args.bytes.size() != kBoardMemorySize) {
        return Outcome::Usage("give exactly " + std::to_string(kBoardMemorySize) + " bytes");
    }
    KV_REGISTER_ACCESS write{};
    write.Operation = KvWriteBoardMemory;
    Outcome failure;
    for (std::size_t i = 0; i < args.bytes.size(); ++i) {
        unsigned long byte = 0;
        if (!Parse("BYTE", args.bytes[i], 0xFF, byte, failure)) {
            return failure;
        }
        write.Data[i] = static_cast<UCHAR>(byte);
    }
    unsigned long key = 0;
    // An empty --key means "ask the driver"; that happens only after the start, in the block
    // below.
    if (!args.key.empty() && !Parse("--key", args.key, 0xFFFFFFFF, key, failure)) {
        return failure;
    }
    MaintenanceSession device;
    Outcome outcome = device.Start(options);
    // The driver is asked only when no --key was given. If it reports none, the outcome fails,
    // every later step is skipped and only the close runs.
    if (outcome.Ok() && args.key.empty()) {
        // The tool sends the key the driver holds, as every tool that writes the board memory must.
        const std::optional<ULONG> deviceKey = device.BoardMemoryKey();
        if (deviceKey) {
            key = *deviceKey;
        } else {
            outcome =
                Outcome::Failed(STATUS_NOT_FOUND, "board-memory write: the driver does not report its key");
        }
    }
    KV_REGISTER_ACCESS read{};
    read.Operation = KvReadBoardMemory;
    if (outcome.Ok()) {
        // The write-enable with the key must come first; the data write follows, then a separate
        // read fills `read` to verify it.
        outcome = device.Run(KvSetBoardMemoryWriteEnable, "board-memory write", static_cast<ULONG>(key));
    }
    if (outcome.Ok()) {
        outcome = device.Run(write, "board-memory write");
    }
    if (outcome.Ok()) {
        outcome = device.Run(read, "board-memory read-back");
    }
    outcome = device.Close(std::move(outcome));
    if (!outcome.Ok()) {
        return outcome;
    }
    // The byte compare of `read` against `write` decides `landed`; a mismatch still prints key,
    // written and read-back before the failure is returned.
    const bool landed = std::memcmp(read.Data, write.Data, kBoardMemorySize) == 0;
    const NTSTATUS status = landed ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    Json json;
    json["key"] = Hex(key, 8);
    json["written"] = Bytes(write.Data, kBoardMemorySize);
    json["read_back"] = Bytes(read.Data, kBoardMemorySize);
    json["landed"] = landed;
    PrintResult(options, json,
                "key " + Hex(key, 8) + "\nwritten    " + Bytes(write.Data, kBoardMemorySize) +
                    "\nread back  " + Bytes(read.Data, kBoardMemorySize),
                status);
    if (!landed) {
        return Outcome::Failed(status, "board-memory write: the read-back differs; the key " + Hex(key, 8) +
                                           " does not unlock it");
    }
    return outcome;
}

// Both masks are optional and capped at 16 bits. Direction is set before data, so outputs are
// defined when the data lands, and the lines are read back every time, even when nothing was set.
Outcome RunGpio(const GlobalOptions& options, const GpioArgs& args) {
    unsigned long direction = 0;
    unsigned long data = 0;
    Outcome failure;
    if ((args.direction && !Parse("--direction", *args.direction, 0xFFFF, direction, failure)) ||
        (args.data && !Parse("--data", *args.data, 0xFFFF, data, failure))) {
        return failure;
    }
    MaintenanceSession device;
    LONG lines = 0;
    Outcome outcome = device.Start(options);
    if (outcome.Ok() && args.direction) {
        outcome = device.Run(KvSetGpioDirection, "gpio --direction", static_cast<ULONG>(direction));
    }
    if (outcome.Ok() && args.data) {
        outcome = device.Run(KvSetGpioData, "gpio --data", static_cast<ULONG>(data));
    }
    if (outcome.Ok()) {
        outcome = device.Run(KvGetGpioData, "gpio: reading the lines", 0, &lines);
    }
    outcome = device.Close(std::move(outcome));
    if (!outcome.Ok()) {
        return outcome;
    }
    Json json;
    // An option not given becomes JSON null rather than a zero that was never sent.
    json["direction"] = args.direction ? Json(Hex(direction, 4)) : Json();
    json["data"] = args.data ? Json(Hex(data, 4)) : Json();
    json["lines"] = Hex(static_cast<unsigned long>(lines), 4);
    std::string text;
    if (args.direction) {
        text += "direction  " + Hex(direction, 4) + "\n";
    }
    if (args.data) {
        text += "data       " + Hex(data, 4) + "\n";
    }
    text += "lines      " + Hex(static_cast<unsigned long>(lines), 4);
    PrintResult(options, json, text, STATUS_SUCCESS);
    return outcome;
}

// VALUE is parsed only for a write; a read sends Value 0 with KvReadDebugRegister.
Outcome RunDebugRegister(const GlobalOptions& options, const DebugRegisterArgs& args) {
    unsigned long address = 0;
    unsigned long value = 0;
    Outcome failure;
    if (!Parse("ADDR", args.address, 0xFF, address, failure) ||
        (args.write && !Parse("VALUE", args.value, 0xFF, value, failure))) {
        return failure;
    }
    MaintenanceSession device;
    KV_REGISTER_ACCESS access{};
    access.Operation = args.write ? KvWriteDebugRegister : KvReadDebugRegister;
    access.Address = static_cast<USHORT>(address);
    access.Value = static_cast<UCHAR>(value);
    const std::string what = std::string("debug-reg ") + (args.write ? "write " : "read ") + Hex(address, 2);
    Outcome outcome = device.Start(options);
    if (outcome.Ok()) {
        outcome = device.Run(access, what);
    }
    outcome = device.Close(std::move(outcome));
    // Run's not-supported outcome survives Close through FirstFailure and is reworded here for the
    // decoder. This runs before the generic failure return, so it wins over it.
    if (outcome.exitCode == kExitNotSupported) {
        return Outcome::NotSupported(what + ": this model has no decoder; nothing was sent");
    }
    if (!outcome.Ok()) {
        return outcome;
    }
    Json json;
    json["register"] = Hex(address, 2);
    if (args.write) {
        json["value"] = Hex(value, 2);
        PrintResult(options, json, "decoder " + Hex(address, 2) + " <- " + Hex(value, 2), STATUS_SUCCESS);
        return outcome;
    }
    // Only the low byte of Result is the register value; the mask keeps a wider LONG from printing
    // more digits.
    json["value"] = Hex(static_cast<unsigned long>(access.Result) & 0xFF, 2);
    PrintResult(
        options, json,
        "decoder " + Hex(address, 2) + " = " + Hex(static_cast<unsigned long>(access.Result) & 0xFF, 2),
        STATUS_SUCCESS);
    return outcome;
}

}  // namespace

// The write flags are set only by the write subcommands' callbacks, and RunMaintenanceCommand
// picks read or write from them. --at is added to both EEPROM subcommands but fills the one field
// args.eeprom.at.
MaintenanceCommands AddMaintenanceCommands(CLI::App& app, MaintenanceArgs& args) {
    MaintenanceCommands commands;
    commands.eeprom = app.add_subcommand("eeprom", "Start the device and use its EEPROM through the cursor");
    commands.eeprom->require_subcommand(1);
    auto* eepromRead =
        commands.eeprom->add_subcommand("read", "Rewind the cursor and read words from --at on");
    eepromRead->add_option("--at", args.eeprom.at, "Address, a multiple of 4")->capture_default_str();
    // Limits the count to 1..64, the whole EEPROM; RunEepromRead also clips it to the words left
    // after --at.
    eepromRead->add_option("-n,--count", args.eeprom.count, "Words to read")
        ->check(CLI::Range(1u, kEepromWords))
        ->capture_default_str();
    auto* eepromWrite = commands.eeprom->add_subcommand("write", "Write words at the cursor from --at on");
    eepromWrite->add_option("WORD", args.eeprom.values, "32-bit words, first byte lowest")->required();
    eepromWrite->add_option("--at", args.eeprom.at, "Address, a multiple of 4")->capture_default_str();
    eepromWrite->callback([&args] { args.eeprom.write = true; });

    commands.boardMemory =
        app.add_subcommand("board-memory", "Start the device and read or write the 16-byte board memory");
    commands.boardMemory->require_subcommand(1);
    commands.boardMemory->add_subcommand("read", "Read the board memory");
    auto* memoryWrite = commands.boardMemory->add_subcommand("write", "Write the board memory");
    memoryWrite->add_option("BYTES", args.boardMemory.bytes, "16 bytes (decimal or 0x hex)")->required();
    memoryWrite->add_option("--key", args.boardMemory.key,
                            "Write-enable word to send (default: the driver's key setting)");
    memoryWrite->callback([&args] { args.boardMemory.write = true; });

    commands.gpio = app.add_subcommand("gpio", "Start the device, set its GPIO lines and read them");
    commands.gpio->add_option("--direction", args.gpio.direction, "Direction mask (bit set: output)");
    commands.gpio->add_option("--data", args.gpio.data, "Data for the output lines");

    commands.debugRegister = app.add_subcommand(
        "debug-reg", "Start the device and read or write a decoder register as the register tool");
    commands.debugRegister->require_subcommand(1);
    auto* debugRead = commands.debugRegister->add_subcommand("read", "Read a decoder register");
    debugRead->add_option("ADDR", args.debugRegister.address, "Register (decimal or 0x hex)")->required();
    auto* debugWrite = commands.debugRegister->add_subcommand("write", "Write a decoder register");
    debugWrite->add_option("ADDR", args.debugRegister.address, "Register (decimal or 0x hex)")->required();
    debugWrite->add_option("VALUE", args.debugRegister.value, "Byte to write")->required();
    debugWrite->callback([&args] { args.debugRegister.write = true; });
    return commands;
}

// Tells the caller whether any maintenance command was given; RunMaintenanceCommand depends on
// that having been checked.
bool MaintenanceCommandParsed(const MaintenanceCommands& commands) {
    return commands.eeprom->parsed() || commands.boardMemory->parsed() || commands.gpio->parsed() ||
           commands.debugRegister->parsed();
}

Outcome RunMaintenanceCommand(const GlobalOptions& options, const MaintenanceCommands& commands,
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
    // Reached for debug-reg only when MaintenanceCommandParsed held, since the three other
    // commands were tested above.
    return RunDebugRegister(options, args.debugRegister);
}

}  // namespace kvcap
