// kvcap: the command-line tool of the capture stack.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "emulator/stream/AudioPacer.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/CaptureCommand.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/ComplianceCommand.h"
#include "tools/kvcap/CtlCommand.h"
#include "tools/kvcap/EdidCommand.h"
#include "tools/kvcap/HostCommand.h"
#include "tools/kvcap/IniCommand.h"
#include "tools/kvcap/PagesCommand.h"
#include "tools/kvcap/PropCommand.h"
#include "tools/kvcap/RecordCommand.h"
#include "tools/kvcap/StatusNames.h"
#include "tools/kvcap/StressCommand.h"

namespace {

// These are the bounds that kSpeed enforces; the same numbers appear in its message and in the
// --speed help.
constexpr double kMinSpeed = 0.01;
constexpr double kMaxSpeed = 1000.0;

// An empty path would silently mean the default (or nothing): refuse it.
const CLI::Validator kNonEmptyPath(
    [](std::string& text) {
        // CLI11 treats an empty returned string as a pass and any other string as the refusal
        // message.
        return text.empty() ? std::string("an empty path names no file") : std::string();
    },
    "PATH");

// nan, inf and factors that stop or race the clock are refused with the range in plain numbers.
const CLI::Validator kSpeed(
    [](std::string& text) {
        try {
            std::size_t used = 0;
            // stod skips leading spaces and stops at the first character it cannot use. "1.5x"
            // parses as 1.5 with used 3 of 4, so it is refused; "abc" throws, the throw is caught,
            // and it is refused too.
            const double speed = std::stod(text, &used);
            // Both ends are accepted: 0.01 and 1000 pass, while 0.009, 1000.5, "nan" and "inf" do
            // not.
            if (used == text.size() && std::isfinite(speed) && speed >= kMinSpeed && speed <= kMaxSpeed) {
                return std::string();
            }
        } catch (const std::exception&) {
        }
        return std::string("must be a factor from 0.01 to 1000 (1 = real time)");
    },
    "0.01..1000");

// --json is accepted after any verb as well as before it.
void AcceptJsonEverywhere(CLI::App& app, bool& json) {
    // This recurses through every nested subcommand, and every flag it adds writes into the same
    // bool as the top-level --json.
    for (CLI::App* command : app.get_subcommands({})) {
        // A command that already defines its own --json keeps it, so no command gets the option
        // twice.
        if (command->get_option_no_throw("--json") == nullptr) {
            command->add_flag("--json", json, "Print results as JSON (with a \"status\" field)");
        }
        AcceptJsonEverywhere(*command, json);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kvcap - USB video capture from the command line"};
    // Exactly one top-level subcommand must be given; a line with none or with two fails the parse
    // as a usage error.
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 done; 1 the device, bus or driver reported a failure, or a write did not land;\n"
        "2 the command line was refused; 3 the model lacks what was asked for (nothing sent);\n"
        "4 the device could not be opened or started; 5 a file could not be read or written.");
    kvcap::GlobalOptions options;
    // capture_default_str makes --help show the device used when the option is left out.
    app.add_option("--device", options.device, "Device to open: emu:VVVV:PPPP[:BCD:MFR:PRD] (hex)")
        ->capture_default_str();
    app.add_option("--registry", options.registry, "Directory of the settings store")->check(kNonEmptyPath);
    app.add_option("--speed", options.speed, "Platform clock speed factor, 0.01 to 1000 (1 = real time)")
        ->check(kSpeed)
        ->capture_default_str();
    app.add_flag("--debug", options.debug, "Print the driver's debug output on stderr");
    app.add_option("--trace-usb", options.traceUsb,
                   "Write every control request and streaming transfer of the device to FILE")
        ->check(kNonEmptyPath);
    app.add_option("--emu-fault", options.emuFaults, "Inject a fault into the emulated device: NAME[=N]");
    app.add_option("--emu-eeprom", options.emuEeprom, "EEPROM image of the emulated board (a 256-byte FILE)")
        ->check(kNonEmptyPath);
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
    app.add_option("--emu-audio-ppm", options.emuAudioPpm,
                   "Parts per million the emulated device's audio clock runs fast (or, negative, slow) "
                   "against its video")
        ->check(CLI::Range(-kv::emu::kMaxAudioPpm, kv::emu::kMaxAudioPpm));
    app.add_flag("--json", options.json, "Print results as JSON (with a \"status\" field)");
    // The handle is kept so that --host can be declared exclusive of it.
    auto* embedded = app.add_flag("--embedded", options.embedded,
                                  "Run the driver in this process even when a device host (kvhostd) runs");
    // CLI11 refuses a command line that gives both --host and --embedded.
    app.add_flag("--host", options.host, "Send the requests to the running device host (kvhostd) only")
        ->excludes(embedded);

    kvcap::SettingsArgs settingsArgs;
    auto* devices = app.add_subcommand("devices", "List the devices that can be opened");
    auto* settings = app.add_subcommand("settings", "Start the device and print every setting as loaded");
    settings->add_option("--set", settingsArgs.assignments,
                         "Store NAME=VALUE (decimal or 0x hex) in the device's store before the start. "
                         "Per-channel, per-stream and timing-slot settings take an index: NAME[3]=V, "
                         "NAME:3=V, or the registry suffix NAMEA=V (A = index 0)");

    auto* info = kvcap::AddInfoCommand(app);
    kvcap::NegotiateArgs negotiateArgs;
    auto* negotiate = kvcap::AddNegotiateCommand(app, negotiateArgs);

    kvcap::RegisterArgs regArgs;
    auto* reg = kvcap::AddRegisterCommand(app, regArgs);
    kvcap::I2cArgs i2cArgs;
    auto* i2c = kvcap::AddI2cCommand(app, i2cArgs);

    kvcap::CaptureArgs captureArgs;
    auto* capture = kvcap::AddCaptureCommand(app, captureArgs);
    kvcap::RecordArgs recordArgs;
    auto* record = kvcap::AddRecordCommand(app, recordArgs);
    kvcap::StatusArgs statusArgs;
    auto* status = kvcap::AddStatusCommand(app, statusArgs);
    kvcap::MaintenanceArgs maintenanceArgs;
    const kvcap::MaintenanceCommands maintenance = kvcap::AddMaintenanceCommands(app, maintenanceArgs);
    kvcap::PropArgs propArgs;
    const kvcap::PropCommands prop = kvcap::AddPropCommand(app, propArgs);
    kvcap::PagesArgs pagesArgs;
    auto* pages = kvcap::AddPagesCommand(app, pagesArgs);
    kvcap::RegisterServerArgs serverArgs;
    CLI::App* unregisterServer = nullptr;
    auto* registerServer = kvcap::AddRegisterServerCommands(app, serverArgs, &unregisterServer);
    kvcap::CtlArgs ctlArgs;
    auto* ctl = kvcap::AddCtlCommand(app, ctlArgs);
    auto* compliance = kvcap::AddComplianceCommand(app);
    kvcap::IniArgs iniArgs;
    const kvcap::IniCommands ini = kvcap::AddIniCommand(app, iniArgs);
    kvcap::EdidArgs edidArgs;
    const kvcap::EdidCommands edid = kvcap::AddEdidCommand(app, edidArgs);
    kvcap::RegToolArgs regToolArgs;
    auto* regTool = kvcap::AddRegToolCommand(app, regToolArgs);
    auto* hostStatus = kvcap::AddHostCommand(app);
    kvcap::StressArgs stressArgs;
    auto* stress = kvcap::AddStressCommand(app, stressArgs);
    // This is called after every command has been added, so that all of them, nested ones
    // included, take --json.
    AcceptJsonEverywhere(app, options.json);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help as a ParseError with exit code 0, and app.exit prints the help for
        // it.
        if (error.get_exit_code() == 0) {
            return app.exit(error);  // --help
        }
        // The parse stopped early: --json anywhere still asks for the error as JSON.
        for (int i = 1; i < argc; ++i) {
            options.json = options.json || std::string_view(argv[i]) == "--json";
        }
        // The usage error goes through Finish like any other outcome, so it follows the --json
        // choice.
        return kvcap::Finish(
            options, kvcap::Outcome::Usage(std::string(error.what()) + " (kvcap --help lists the options)"));
    }

    // The debug sink, clock speed and store directory are set before any command runs, so the
    // driver and the store see them.
    if (options.debug) {
        kv::dbg::SetStderrSink();
    }
    kv::clock::SetSpeed(options.speed);
    // The validator already refuses an empty --registry, so an empty value here means the option
    // was not given and the default directory stays.
    if (!options.registry.empty()) {
        kv::registry::SetStoreDirectory(options.registry);
    }

    kvcap::Outcome outcome;
    // Only the runner of the parsed subcommand is called. If none of these checks matches, outcome
    // stays default-constructed.
    if (devices->parsed()) {
        outcome = kvcap::RunDevices(options);
    } else if (settings->parsed()) {
        outcome = kvcap::RunSettings(options, settingsArgs);
    } else if (reg->parsed()) {
        outcome = kvcap::RunRegister(options, regArgs);
    } else if (i2c->parsed()) {
        outcome = kvcap::RunI2c(options, i2cArgs);
    } else if (info->parsed()) {
        outcome = kvcap::RunInfo(options);
    } else if (negotiate->parsed()) {
        outcome = kvcap::RunNegotiate(options, negotiateArgs);
    } else if (capture->parsed()) {
        outcome = kvcap::RunCapture(options, captureArgs);
    } else if (record->parsed()) {
        outcome = kvcap::RunRecord(options, recordArgs);
    } else if (status->parsed()) {
        outcome = kvcap::RunStatus(options, statusArgs);
    } else if (prop.prop->parsed()) {
        outcome = kvcap::RunProp(options, prop, propArgs);
    } else if (pages->parsed()) {
        outcome = kvcap::RunPages(options, pagesArgs);
    } else if (ini.exportCommand->parsed()) {
        outcome = kvcap::RunIniExport(options, iniArgs);
    } else if (ini.importCommand->parsed()) {
        outcome = kvcap::RunIniImport(options, iniArgs);
    } else if (edid.writeCommand->parsed() || edid.readCommand->parsed()) {
        outcome = kvcap::RunEdid(options, edidArgs, edid.writeCommand->parsed());
    } else if (regTool->parsed()) {
        outcome = kvcap::RunRegTool(options, regToolArgs);
    } else if (registerServer->parsed() || unregisterServer->parsed()) {
        outcome = kvcap::RunRegisterServer(options, serverArgs, registerServer->parsed());
    } else if (compliance->parsed()) {
        outcome = kvcap::RunCompliance(options);
    } else if (ctl->parsed()) {
        outcome = kvcap::RunCtl(options, ctlArgs);
    } else if (hostStatus->parsed()) {
        outcome = kvcap::RunHostStatus(options);
    } else if (stress->parsed()) {
        outcome = kvcap::RunStress(options, stressArgs);
    } else if (kvcap::MaintenanceCommandParsed(maintenance)) {
        outcome = kvcap::RunMaintenanceCommand(options, maintenance, maintenanceArgs);
    }
    // The settings store is flushed after every command, failed ones included. A flush failure is
    // combined with the command's outcome through FirstFailure, so an earlier failure is not
    // hidden by it.
    if (const NTSTATUS flushed = kv::registry::FlushAll(); !NT_SUCCESS(flushed)) {
        outcome = kvcap::FirstFailure(
            std::move(outcome),
            kvcap::Outcome::File(flushed, "the settings store in " + kv::registry::StoreDirectory().string() +
                                              " could not be saved: " + kvcap::StatusText(flushed)));
    }
    // The single exit point after parsing; the footer above lists the exit codes.
    return kvcap::Finish(options, outcome);
}
