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
#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

enum class RegisterTarget { Bridge, Decoder, Pl4460 };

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
    return "?";
}

// Loads the driver, starts the device and runs one operation on it. False (after saying why) when
// that could not be done; the operation's own outcome is in `access.Result`.
bool RunOnDevice(const GlobalOptions& options, KV_REGISTER_ACCESS& access) {
    DriverModule module;
    std::string error;
    if (!module.Load(error)) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return false;
    }
    auto session = DeviceSession::Open(options, error);
    if (!session) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return false;
    }
    const NTSTATUS started = session->AddAndStart(error);
    if (session->Device() == nullptr) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return false;
    }
    bool ran = false;
    if (!NT_SUCCESS(started)) {
        std::fprintf(stderr, "kvcap: the device start failed: %s\n", StatusText(started).c_str());
    } else {
        const NTSTATUS status = module.RegisterAccess(session->Device(), &access);
        ran = NT_SUCCESS(status);
        if (!ran) {
            std::fprintf(stderr, "kvcap: the driver refused the operation: %s\n", StatusText(status).c_str());
        }
    }
    session->StopAndRemove();
    return ran;
}

void Print(const GlobalOptions& options, const nlohmann::ordered_json& json, const std::string& text) {
    if (options.json) {
        std::printf("%s\n", json.dump(2).c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
}

}  // namespace

CLI::App* AddRegisterCommand(CLI::App& app, GlobalOptions& options, RegisterArgs& args) {
    auto* reg = app.add_subcommand("reg", "Start the device and read or write one of its registers");
    reg->require_subcommand(1);
    auto* read = reg->add_subcommand("read", "Read a register: bridge (default) or --decoder");
    read->add_option("ADDR", args.address, "Register address (decimal or 0x hex)")->required();
    read->add_flag("--decoder", args.decoder, "A register of the model's video decoder");
    read->add_flag("--json", options.json, "Print results as JSON");
    auto* write = reg->add_subcommand("write", "Write a register: bridge (default), --decoder or --pl4460");
    write->add_option("ADDR", args.address, "Register address (decimal or 0x hex)")->required();
    write->add_option("VALUE", args.value, "Byte to write")->required();
    auto* decoder = write->add_flag("--decoder", args.decoder, "A register of the model's video decoder");
    write->add_flag("--pl4460", args.pl4460, "A register of the PL4460 beside the decoder (7E31:6524)")
        ->excludes(decoder);
    write->add_flag("--json", options.json, "Print results as JSON");
    write->callback([&args] { args.write = true; });
    return reg;
}

CLI::App* AddI2cCommand(CLI::App& app, GlobalOptions& options, I2cArgs& args) {
    auto* i2c = app.add_subcommand("i2c", "Start the device and run one I2C transfer of its bridge");
    i2c->require_subcommand(1);
    auto* read = i2c->add_subcommand("read", "Send SUB bytes (none: read where the chip stands), then read");
    read->add_option("SLAVE", args.slave, "8-bit write address, for example 0xA0")->required();
    read->add_option("SUB", args.bytes, "Bytes sent before the read (sub-address)");
    read->add_option("-n,--count", args.count, "Bytes to read")->capture_default_str();
    read->add_flag("--json", options.json, "Print results as JSON");
    auto* write = i2c->add_subcommand("write", "Send BYTES to a chip in one transfer");
    write->add_option("SLAVE", args.slave, "8-bit write address, for example 0x88")->required();
    write->add_option("BYTES", args.bytes, "Bytes to send (decimal or 0x hex)")->required();
    write->add_flag("--json", options.json, "Print results as JSON");
    write->callback([&args] { args.write = true; });
    return i2c;
}

int RunRegister(const GlobalOptions& options, const RegisterArgs& args) {
    const RegisterTarget target = args.decoder  ? RegisterTarget::Decoder
                                  : args.pl4460 ? RegisterTarget::Pl4460
                                                : RegisterTarget::Bridge;
    const bool bridge = target == RegisterTarget::Bridge;
    unsigned long address = 0;
    unsigned long value = 0;
    if (!Parse("ADDR", args.address, bridge ? 0xFFFF : 0xFF, address) ||
        (args.write && !Parse("VALUE", args.value, 0xFF, value))) {
        return 2;
    }
    KV_REGISTER_ACCESS access{};
    access.Address = static_cast<USHORT>(address);
    access.Value = static_cast<UCHAR>(value);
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
    if (!RunOnDevice(options, access)) {
        return 1;
    }
    const std::string reg = Hex(address, bridge ? 4 : 2);
    nlohmann::ordered_json json;
    json["target"] = TargetName(target);
    json["register"] = reg;
    if (args.write) {
        const bool ok = access.Result != FALSE;
        json["value"] = Hex(value, 2);
        json["ok"] = ok;
        Print(options, json,
              std::string(TargetName(target)) + " " + reg + " <- " + Hex(value, 2) + (ok ? "" : " FAILED"));
        return ok ? 0 : 1;
    }
    if (access.Result < 0) {
        json["value"] = nullptr;
        json["decoder"] = false;
        Print(options, json, "this model has no decoder: nothing was sent");
        return 1;
    }
    json["value"] = Hex(static_cast<unsigned long>(access.Result), 2);
    Print(options, json,
          std::string(TargetName(target)) + " " + reg + " = " +
              Hex(static_cast<unsigned long>(access.Result), 2));
    return 0;
}

int RunI2c(const GlobalOptions& options, const I2cArgs& args) {
    unsigned long slave = 0;
    unsigned long count = args.count;
    if (!Parse("SLAVE", args.slave, 0xFF, slave)) {
        return 2;
    }
    if ((slave & 0x01) != 0) {
        std::fprintf(stderr, "kvcap: SLAVE is the 8-bit write address (even), for example 0xA0\n");
        return 2;
    }
    if (args.bytes.size() > KV_REGISTER_DATA_MAX || (args.write && args.bytes.empty())) {
        std::fprintf(stderr, "kvcap: give 1 to %u bytes\n", KV_REGISTER_DATA_MAX);
        return 2;
    }
    if (!args.write && (count == 0 || count > KV_REGISTER_DATA_MAX)) {
        std::fprintf(stderr, "kvcap: --count must be 1 to %u\n", KV_REGISTER_DATA_MAX);
        return 2;
    }
    KV_REGISTER_ACCESS access{};
    access.Operation = args.write ? KvI2cWrite : KvI2cWriteRead;
    access.Address = static_cast<USHORT>(slave);
    access.WriteLength = static_cast<ULONG>(args.bytes.size());
    access.ReadLength = args.write ? 0 : static_cast<ULONG>(count);
    for (std::size_t i = 0; i < args.bytes.size(); ++i) {
        unsigned long byte = 0;
        if (!Parse("BYTE", args.bytes[i], 0xFF, byte)) {
            return 2;
        }
        access.Data[i] = static_cast<UCHAR>(byte);
    }
    const std::vector<UCHAR> sent(access.Data, access.Data + access.WriteLength);
    if (!RunOnDevice(options, access)) {
        return 1;
    }
    nlohmann::ordered_json json;
    json["slave"] = Hex(slave, 2);
    json["written"] = ByteArray(sent.data(), sent.size());
    const std::string head = Hex(slave, 2);
    if (args.write) {
        const bool ok = access.Result != FALSE;
        json["ok"] = ok;
        Print(options, json, head + " <- " + Bytes(sent.data(), sent.size()) + (ok ? "" : " FAILED"));
        return ok ? 0 : 1;
    }
    const bool ok = access.Result == 1;
    json["result"] = access.Result;
    json["ok"] = ok;
    if (ok) {
        json["read"] = ByteArray(access.Data, access.ReadLength);
        Print(options, json, head + ": " + Bytes(access.Data, access.ReadLength));
        return 0;
    }
    Print(options, json,
          head + ": " +
              (access.Result == 0xFF ? "the read timed out" : "a request failed or the write timed out"));
    return 1;
}

}  // namespace kvcap
