// kvcap reg / kvcap i2c: the register access protocol of a started device, run by the driver
// through its maintenance entry.
#include <CLI/CLI.hpp>
#include <cstdio>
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

// Which chip a reg command addresses. The bridge takes 16-bit register addresses, the decoder and
// the PL4460 8-bit ones, as the Parse limits in RunRegister enforce.
enum class RegisterTarget { Bridge, Decoder, Pl4460 };

// Each byte becomes a two-digit hex string, matching the form the text output uses.
nlohmann::ordered_json ByteArray(const UCHAR* data, std::size_t length) {
    auto array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < length; ++i) {
        array.push_back(Hex(data[i], 2));
    }
    return array;
}

const char* TargetName(RegisterTarget target) {
    switch (target) {
        case RegisterTarget::Bridge:
            return "bridge";
        case RegisterTarget::Decoder:
            return "decoder";
        case RegisterTarget::Pl4460:
            return "pl4460";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "?";
}

// Loads the driver, starts the device and runs one operation on it. The driver's refusal, a failed
// start or a failed close; the operation's own outcome is in `access.Status` and `access.Result`.
Outcome RunOnDevice(const GlobalOptions& options, KV_REGISTER_ACCESS& access) {
    Outcome failure;
    auto device = StartedDevice::Start(options, failure);
    if (!device) {
        return failure;
    }
    // Start can return a device whose start outcome failed. The access is then skipped, but Close
    // still runs on the device.
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        const NTSTATUS status = device->Module().RegisterAccess(device->Device(), &access);
        if (!NT_SUCCESS(status)) {
            outcome = Outcome::Failed(status, "the driver refused the operation: " + StatusText(status));
        }
    }
    return FirstFailure(outcome, device->Close());
}

// The operation's own outcome as the user reads it: `what` names the command and its target.
Outcome AccessOutcome(const KV_REGISTER_ACCESS& access, const std::string& what, const char* chip) {
    // STATUS_NOT_SUPPORTED is read as a model without this chip, where nothing reached the bus, so
    // it becomes NotSupported rather than Failed.
    if (NT_SUCCESS(access.Status)) {
        return Outcome::Success();
    }
    if (access.Status == STATUS_NOT_SUPPORTED) {
        return Outcome::NotSupported(what + ": this model has no " + chip + "; nothing was sent");
    }
    return Outcome::Failed(access.Status,
                           what + ": the " + chip + " did not answer (" + StatusText(access.Status) + ")");
}

}  // namespace

CLI::App* AddRegisterCommand(CLI::App& app, RegisterArgs& args) {
    auto* reg = app.add_subcommand("reg", "Start the device and read or write one of its registers");
    // Exactly one of read or write must follow reg.
    reg->require_subcommand(1);
    auto* read = reg->add_subcommand("read", "Read a register: bridge (default) or --decoder");
    read->add_option("ADDR", args.address, "Register address (decimal or 0x hex)")->required();
    read->add_flag("--decoder", args.decoder, "A register of the model's video decoder");
    auto* write = reg->add_subcommand("write", "Write a register: bridge (default), --decoder or --pl4460");
    write->add_option("ADDR", args.address, "Register address (decimal or 0x hex)")->required();
    write->add_option("VALUE", args.value, "Byte to write")->required();
    auto* decoder = write->add_flag("--decoder", args.decoder, "A register of the model's video decoder");
    // --pl4460 exists only on write and excludes --decoder, so at most one target flag is set.
    write->add_flag("--pl4460", args.pl4460, "A register of the PL4460 beside the decoder (7E31:6524)")
        ->excludes(decoder);
    // args.write becomes true only when the write subcommand is parsed; read leaves it false, and
    // the Run functions pick their operation from it.
    write->callback([&args] { args.write = true; });
    return reg;
}

CLI::App* AddI2cCommand(CLI::App& app, I2cArgs& args) {
    auto* i2c = app.add_subcommand("i2c", "Start the device and run one I2C transfer of its bridge");
    i2c->require_subcommand(1);
    // SUB is optional: with no bytes, the read starts wherever the chip's position already stands.
    auto* read = i2c->add_subcommand("read", "Send SUB bytes (none: read where the chip stands), then read");
    read->add_option("SLAVE", args.slave, "8-bit write address, for example 0xA0")->required();
    read->add_option("SUB", args.bytes, "Bytes sent before the read (sub-address)");
    read->add_option("-n,--count", args.count, "Bytes to read")->capture_default_str();
    auto* write = i2c->add_subcommand("write", "Send BYTES to a chip in one transfer");
    write->add_option("SLAVE", args.slave, "8-bit write address, for example 0x88")->required();
    write->add_option("BYTES", args.bytes, "Bytes to send (decimal or 0x hex)")->required();
    write->callback([&args] { args.write = true; });
    return i2c;
}

Outcome RunRegister(const GlobalOptions& options, const RegisterArgs& args) {
    // Decoder is checked first. On write the excludes keep the two flags apart, and on read only
    // --decoder exists.
    const RegisterTarget target = args.decoder  ? RegisterTarget::Decoder
                                  : args.pl4460 ? RegisterTarget::Pl4460
                                                : RegisterTarget::Bridge;
    const bool bridge = target == RegisterTarget::Bridge;
    unsigned long address = 0;
    unsigned long value = 0;
    Outcome failure;
    // Bridge addresses go up to 0xFFFF, decoder and PL4460 addresses up to 0xFF. VALUE is parsed
    // only for a write, so a read sends Value 0.
    if (!Parse("ADDR", args.address, bridge ? 0xFFFF : 0xFF, address, failure) ||
        (args.write && !Parse("VALUE", args.value, 0xFF, value, failure))) {
        return failure;
    }
    KV_REGISTER_ACCESS access{};
    access.Address = static_cast<USHORT>(address);
    access.Value = static_cast<UCHAR>(value);
    // The PL4460 has only a write operation. Its flag exists only on write, so args.write is true
    // whenever this case is reached.
    switch (target) {
        case RegisterTarget::Bridge:
            access.Operation = args.write ? KvWriteRegister : KvReadRegister;
            break;
        case RegisterTarget::Decoder:
            access.Operation = args.write ? KvWriteDecoderRegister : KvReadDecoderRegister;
            break;
        case RegisterTarget::Pl4460:
            access.Operation = KvWritePL4460Register;
            break;
    }
    // A failure here comes from the device or the driver call, not the chip; the operation's own
    // status is checked next.
    const Outcome ran = RunOnDevice(options, access);
    if (!ran.Ok()) {
        return ran;
    }
    const std::string reg = Hex(address, bridge ? 4 : 2);
    const std::string what =
        std::string("reg ") + (args.write ? "write " : "read ") + TargetName(target) + " " + reg;
    // A PL4460 that is not supported gets its own message, naming the device and the model that
    // has the chip, instead of AccessOutcome's generic one.
    if (target == RegisterTarget::Pl4460 && access.Status == STATUS_NOT_SUPPORTED) {
        return Outcome::NotSupported(what + ": " + options.device +
                                     " has no PL4460 beside its decoder (7E31:6524 has); nothing was sent");
    }
    // For the bridge, messages name the device; for the other targets, they name the chip.
    const Outcome outcome = AccessOutcome(access, what, bridge ? "device" : TargetName(target));
    if (!outcome.Ok()) {
        return outcome;
    }
    Json json;
    json["target"] = TargetName(target);
    json["register"] = reg;
    if (args.write) {
        json["value"] = Hex(value, 2);
        PrintResult(options, json, std::string(TargetName(target)) + " " + reg + " <- " + Hex(value, 2),
                    STATUS_SUCCESS);
        return outcome;
    }
    // Only the low byte of Result is the register value: a Result of 0x1A5 prints as A5.
    const std::string read = Hex(static_cast<unsigned long>(access.Result) & 0xFF, 2);
    json["value"] = read;
    PrintResult(options, json, std::string(TargetName(target)) + " " + reg + " = " + read, STATUS_SUCCESS);
    return outcome;
}

Outcome RunI2c(const GlobalOptions& options, const I2cArgs& args) {
    unsigned long slave = 0;
    unsigned long count = args.count;
    Outcome failure;
    if (!Parse("SLAVE", args.slave, 0xFF, slave, failure)) {
        return failure;
    }
    // The low bit of an 8-bit I2C address is the read/write bit, so only even write addresses
    // pass: 0xA0 is accepted and 0xA1 refused.
    if ((slave & 0x01) != 0) {
        return Outcome::Usage("SLAVE is the 8-bit write address (even), for example 0xA0");
    }
    // Data holds at most KV_REGISTER_DATA_MAX bytes. A read may send no sub-address bytes, but a
    // write needs at least one.
    if (args.bytes.size() > KV_REGISTER_DATA_MAX || (args.write && args.bytes.empty())) {
        return Outcome::Usage("give 1 to " + std::to_string(KV_REGISTER_DATA_MAX) + " bytes");
    }
    // count matters only for a read; a write sends ReadLength 0.
    if (!args.write && (count == 0 || count > KV_REGISTER_DATA_MAX)) {
        return Outcome::Usage("--count must be 1 to " + std::to_string(KV_REGISTER_DATA_MAX));
    }
    KV_REGISTER_ACCESS access{};
    access.Operation = args.write ? KvI2cWrite : KvI2cWriteRead;
    access.Address = static_cast<USHORT>(slave);
    access.WriteLength = static_cast<ULONG>(args.bytes.size());
    access.ReadLength = args.write ? 0 : static_cast<ULONG>(count);
    for (std::size_t i = 0; i < args.bytes.size(); ++i) {
        unsigned long byte = 0;
        if (!Parse("BYTE", args.bytes[i], 0xFF, byte, failure)) {
            return failure;
        }
        access.Data[i] = static_cast<UCHAR>(byte);
    }
    // The sent bytes are copied before the call, because the driver returns the bytes read in
    // Data.
    const std::vector<UCHAR> sent(access.Data, access.Data + access.WriteLength);
    const Outcome ran = RunOnDevice(options, access);
    if (!ran.Ok()) {
        return ran;
    }
    const std::string head = Hex(slave, 2);
    if (!NT_SUCCESS(access.Status)) {
        // For a failed read, a Result of 0xFF means the read phase timed out. Any other failure is
        // put down to a request or to the sub-address write.
        const char* why = args.write              ? "the write was not acknowledged or timed out"
                          : access.Result == 0xFF ? "the read timed out"
                                                  : "a request failed or the write timed out";
        return Outcome::Failed(access.Status, std::string("i2c ") + (args.write ? "write " : "read ") + head +
                                                  ": " + why + " (" + StatusText(access.Status) + ")");
    }
    Json json;
    json["slave"] = head;
    json["written"] = ByteArray(sent.data(), sent.size());
    if (args.write) {
        PrintResult(options, json, head + " <- " + Bytes(sent.data(), sent.size()), STATUS_SUCCESS);
        return Outcome::Success();
    }
    // The first ReadLength bytes of Data hold what was read.
    json["read"] = ByteArray(access.Data, access.ReadLength);
    PrintResult(options, json, head + ": " + Bytes(access.Data, access.ReadLength), STATUS_SUCCESS);
    return Outcome::Success();
}

}  // namespace kvcap
