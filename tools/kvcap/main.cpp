// kvcap: the command-line tool of the capture stack.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"kvcap - USB video capture from the command line"};
    app.require_subcommand(1);
    kvcap::GlobalOptions options;
    app.add_option("--device", options.device, "Device to open: emu:VVVV:PPPP[:BCD:MFR:PRD] (hex)")
        ->capture_default_str();
    app.add_option("--registry", options.registry, "Directory of the settings store");
    app.add_option("--speed", options.speed, "Platform clock speed factor (1 = real time)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("--debug", options.debug, "Print the driver's debug output on stderr");
    app.add_option("--trace-usb", options.traceUsb,
                   "Write every control request and streaming transfer of the device to FILE");
    app.add_option("--emu-fault", options.emuFaults, "Inject a fault into the emulated device: NAME[=N]");
    app.add_option("--emu-eeprom", options.emuEeprom, "EEPROM image of the emulated board (a 256-byte FILE)");
    app.add_option("--emu-gpio-in", options.emuGpioInputs,
                   "Levels on the emulated board's GPIO inputs: PORT=VALUE, PORT 0x40, 0x42 or bridge");
    app.add_option(
        "--emu-input", options.emuInputs,
        "Signal at an emulated video input: N=PATTERN or N=none (lines, bars, ramp, checker, gray)");
    app.add_option("--emu-standard", options.emuStandard,
                   "Line standard of the emulated signal (NTSC-M, PAL-B, ...)");
    app.add_option("--emu-macrovision", options.emuMacrovision,
                   "Macrovision type of the emulated signal (0-3)");
    app.add_option("--emu-cgms", options.emuCgms, "CGMS-A copy bits of the emulated signal (0 or 1)");
    app.add_option("--emu-captions", options.emuCaptions,
                   "Closed-caption text on VBI line 21 of the emulated signal");
    app.add_flag("--json", options.json, "Print results as JSON");

    kvcap::SettingsArgs settingsArgs;
    auto* devices = app.add_subcommand("devices", "List the devices that can be opened");
    auto* settings = app.add_subcommand("settings", "Start the device and print every setting as loaded");
    settings->add_option("--set", settingsArgs.assignments,
                         "Store NAME=VALUE (decimal or 0x hex) in the device's store before the start");

    auto* info = kvcap::AddInfoCommand(app, options);
    kvcap::NegotiateArgs negotiateArgs;
    auto* negotiate = kvcap::AddNegotiateCommand(app, options, negotiateArgs);

    kvcap::RegisterArgs regArgs;
    auto* reg = kvcap::AddRegisterCommand(app, options, regArgs);
    kvcap::I2cArgs i2cArgs;
    auto* i2c = kvcap::AddI2cCommand(app, options, i2cArgs);

    kvcap::StatusArgs statusArgs;
    auto* status = kvcap::AddStatusCommand(app, options, statusArgs);
    kvcap::MaintenanceArgs maintenanceArgs;
    const kvcap::MaintenanceCommands maintenance =
        kvcap::AddMaintenanceCommands(app, options, maintenanceArgs);

    CLI11_PARSE(app, argc, argv);

    if (options.debug) {
        kv::dbg::SetStderrSink();
    }
    kv::clock::SetSpeed(options.speed);
    if (!options.registry.empty()) {
        kv::registry::SetStoreDirectory(options.registry);
    }

    int result = 0;
    if (devices->parsed()) {
        result = kvcap::RunDevices(options);
    } else if (settings->parsed()) {
        result = kvcap::RunSettings(options, settingsArgs);
    } else if (reg->parsed()) {
        result = kvcap::RunRegister(options, regArgs);
    } else if (i2c->parsed()) {
        result = kvcap::RunI2c(options, i2cArgs);
    } else if (info->parsed()) {
        result = kvcap::RunInfo(options);
    } else if (negotiate->parsed()) {
        result = kvcap::RunNegotiate(options, negotiateArgs);
    } else if (status->parsed()) {
        result = kvcap::RunStatus(options, statusArgs);
    } else if (kvcap::MaintenanceCommandParsed(maintenance)) {
        result = kvcap::RunMaintenanceCommand(options, maintenance, maintenanceArgs);
    }
    kv::registry::FlushAll();
    return result;
}
