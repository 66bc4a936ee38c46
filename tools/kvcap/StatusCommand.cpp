// kvcap status: starts the device, lets its supervision thread follow the input signal for a
// while, and shows what the driver publishes: decoder lock, Macrovision and CGMS-A status, the
// audio start state and whether the thread runs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/kernel/Clock.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// One second in 100 ns units.
constexpr LONGLONG kSecond = 10'000'000;  // platform time, 100 ns units

// Set by the SIGINT handler and read by the sleep and the sampling loop.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
    g_interrupted = true;
}

// Zero defaults are what gets reported for any of these settings the driver does not list.
struct SignalStatus {
    ULONG decoderStatus = 0;
    ULONG macrovision = 0;
    ULONG cgmsa = 0;
    ULONG audioStartState = 0;
    bool supervisionRunning = false;
    LONG analogPowerReference = 0;
};

// Only the first value of each of the four named settings is kept. Views without values and all
// other names are ignored.
void CollectStatus(const KV_SETTING_VIEW* view, void* context) {
    auto& status = *static_cast<SignalStatus*>(context);
    if (view->Values == nullptr || view->Count == 0) {
        return;
    }
    const auto value = static_cast<ULONG>(view->Values[0]);
    if (std::strcmp(view->Name, "AnalogVideoDecoderStatusProperty") == 0) {
        status.decoderStatus = value;
    } else if (std::strcmp(view->Name, "AnalogCopyProtMacrovisionProperty") == 0) {
        status.macrovision = value;
    } else if (std::strcmp(view->Name, "AnalogCopyProtCgmsaProperty") == 0) {
        status.cgmsa = value;
    } else if (std::strcmp(view->Name, "CustomAnalogVideoLockCountProperty") == 0) {
        status.audioStartState = value;
    }
}

// Sleeps on the platform clock until `deadline`, in short steps so that Ctrl-C ends it soon.
void SleepUntil(LONGLONG deadline) {
    // 100 ms steps keep a Ctrl-C from waiting longer than about a tenth of a second. A deadline
    // 2.35 s away takes 23 full steps and one of 50 ms.
    constexpr LONGLONG kStep = kSecond / 10;
    for (LONGLONG now = kv::clock::Now100ns(); now < deadline && !g_interrupted;
         now = kv::clock::Now100ns()) {
        kv::clock::Sleep100ns(std::min(kStep, deadline - now));
    }
}

// The callback fills the four signal fields, and the snapshot supplies the supervision and analog
// power flags. It is false when QueryDevice fails.
bool ReadStatus(StartedDevice& device, SignalStatus& status) {
    KV_DEVICE_SNAPSHOT snapshot{};
    if (!NT_SUCCESS(device.Module().QueryDevice(device.Device(), &snapshot, CollectStatus, &status))) {
        return false;
    }
    status.supervisionRunning = snapshot.SupervisionRunning != 0;
    status.analogPowerReference = snapshot.AnalogPowerReference;
    return true;
}

const char* DecoderText(ULONG status) {
    // 1 means locked and 0 means no signal. Any other value is shown as split inputs.
    return status == 1   ? "signal locked"
           : status == 0 ? "no signal of the selected standard"
                         : "split inputs";
}

const char* MacrovisionText(ULONG type) {
    return type == 0 ? "none" : "copy protected";
}

const char* AudioStartText(ULONG state) {
    switch (state) {
        case 0:
            return "waiting for audio data";
        case 1:
            return "audio data arrived";
        case 2:
            return "audio started";
        default:
            return "?";
    }
}

Json StatusJson(const SignalStatus& status, double seconds) {
    // ordered_json keeps the keys in the order they are set.
    nlohmann::ordered_json json;
    json["seconds"] = seconds;
    json["decoder_status"] = status.decoderStatus;
    json["macrovision"] = status.macrovision;
    json["cgmsa"] = status.cgmsa;
    json["audio_start_state"] = status.audioStartState;
    json["supervision_running"] = status.supervisionRunning;
    json["analog_power_reference"] = status.analogPowerReference;
    return json;
}

std::string SampleText(const SignalStatus& status, double seconds) {
    std::string text;
    Appendf(text, "%6.1f s  decoder_status=%u macrovision=%u cgmsa=%u audio_start_state=%u supervision=%s",
            seconds, status.decoderStatus, status.macrovision, status.cgmsa, status.audioStartState,
            status.supervisionRunning ? "running" : "stopped");
    return text;
}

std::string FinalText(const GlobalOptions& options, NTSTATUS started, const SignalStatus& status,
                      double seconds) {
    std::string text;
    Appendf(text, "device             %s\n", options.device.c_str());
    Appendf(text, "start              %s\n", StatusText(started).c_str());
    Appendf(text, "after              %.1f s\n", seconds);
    Appendf(text, "supervision        %s\n", status.supervisionRunning ? "running" : "stopped");
    Appendf(text, "decoder status     %u (%s)\n", status.decoderStatus, DecoderText(status.decoderStatus));
    Appendf(text, "macrovision        %u (%s)\n", status.macrovision, MacrovisionText(status.macrovision));
    Appendf(text, "cgms-a             %u (%s)\n", status.cgmsa, status.cgmsa != 0 ? "copy bits set" : "none");
    Appendf(text, "audio start state  %u (%s)\n", status.audioStartState,
            AudioStartText(status.audioStartState));
    Appendf(text, "analog path        %s", status.analogPowerReference != 0 ? "powered" : "off");
    return text;
}

}  // namespace

CLI::App* AddStatusCommand(CLI::App& app, StatusArgs& args) {
    auto* status = app.add_subcommand("status", "Start the device and show the signal status it follows");
    status->add_flag("--watch", args.watch, "Print the status once a second (until --for ends or Ctrl-C)");
    // 0 is allowed: the status is then read right after the start.
    status->add_option("--for", args.seconds, "Seconds to let the supervision thread run (default 1)")
        ->check(CLI::NonNegativeNumber);
    return status;
}

Outcome RunStatus(const GlobalOptions& options, const StatusArgs& args) {
    Outcome failure;
    auto device = StartedDevice::Start(options, failure);
    if (!device) {
        return failure;
    }
    // Without --for: one second, or with --watch until interrupted.
    const bool forever = args.watch && !args.seconds.has_value();
    // For example, --for 2.5 gives 25,000,000 units.
    const auto duration = static_cast<LONGLONG>(args.seconds.value_or(1.0) * static_cast<double>(kSecond));
    // The handler covers only the sampling loop and is reset to the default after it.
    std::signal(SIGINT, OnInterrupt);
    const LONGLONG start = kv::clock::Now100ns();
    SignalStatus status;
    LONGLONG elapsed = 0;
    while (!g_interrupted && (forever || elapsed < duration)) {
        // With --watch, each pass sleeps to the next whole second since the start, so an elapsed
        // 1.3 s gives next = 2 s. Without --watch there is one sleep to the full duration.
        const LONGLONG next = args.watch ? kSecond * (elapsed / kSecond + 1) : duration;
        // Capped at the duration unless running forever. --for 2.5 with --watch samples at 1, 2
        // and 2.5 s.
        SleepUntil(start + (forever ? next : std::min(next, duration)));
        elapsed = kv::clock::Now100ns() - start;
        // A failed read skips that line without ending the loop.
        if (args.watch && ReadStatus(*device, status)) {
            const double seconds = static_cast<double>(elapsed) / kSecond;
            PrintResultLine(options, StatusJson(status, seconds), SampleText(status, seconds),
                            STATUS_SUCCESS);
        }
    }
    std::signal(SIGINT, SIG_DFL);
    // Read before Close, while the device still exists.
    const bool read = ReadStatus(*device, status);
    const NTSTATUS started = device->StartStatus();
    // Close runs on every path that got a device. A start failure takes precedence over a close
    // failure.
    Outcome outcome = FirstFailure(device->StartOutcome(), device->Close());
    if (!read) {
        // A failed final read is added after any start or close failure, which still comes first.
        return FirstFailure(std::move(outcome), Outcome::Failed(STATUS_DEVICE_NOT_CONNECTED,
                                                                "the driver does not report on this device"));
    }
    // With --watch the printed lines are the whole output, and no summary follows.
    if (!args.watch) {
        const double seconds = static_cast<double>(elapsed) / kSecond;
        nlohmann::ordered_json json;
        json["device"] = options.device;
        json["start_status"] = StatusName(started);
        // Adds the sample fields after device and start_status, keeping that order.
        json.update(StatusJson(status, seconds));
        PrintResult(options, json, FinalText(options, started, status, seconds), outcome.status);
    }
    return outcome;
}

}  // namespace kvcap
