/*
 * Implements `kvcap settings`: starts the device through the loaded driver and reports the start
 * status, device index, processor technology and every setting value the driver holds. Any --set
 * NAME=VALUE assignments are parsed and written as REG_DWORD values into the device's driver
 * registry key. That happens in the hook StartedDevice::Start runs before the device starts, so
 * the values are stored first. After the start, the catalogue is walked again with the device to
 * collect values. The device is then closed, and the first failure of start or close decides the
 * outcome.
 */
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/SettingNames.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// One resolved --set: the registry name in the driver's spelling and its 32-bit value.
struct Assignment {
    std::string name;
    ULONG value;
};

// Accepts decimal from -0x80000000 to 0xFFFFFFFF, or 0x/0X hex up to 0xFFFFFFFF. A negative number
// wraps to its two's-complement ULONG, so "-1" becomes 0xFFFFFFFF.
std::optional<ULONG> ParseValue(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        size_t used = 0;
        // "0x" alone leaves nothing to parse. stoull then throws, and the catch below turns that
        // into nothing.
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
            const unsigned long long value = std::stoull(text.substr(2), &used, 16);
            if (used != text.size() - 2 || value > 0xFFFFFFFFull) {
                return std::nullopt;
            }
            return static_cast<ULONG>(value);
        }
        // `used` must cover the whole text, so "12ab" is rejected rather than read as 12.
        const long long value = std::stoll(text, &used, 10);
        if (used != text.size() || value > 0xFFFFFFFFll || value < -0x80000000ll) {
            return std::nullopt;
        }
        return static_cast<ULONG>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Outcome ParseAssignments(const DriverModule& module, const std::vector<std::string>& texts,
                         std::vector<Assignment>& out) {
    // With no --set, the catalogue is not read at all.
    if (texts.empty()) {
        return Outcome::Success();
    }
    const SettingNames names(module);
    for (const auto& text : texts) {
        // Splits at the first '='. "Gain[3]=0x10" gives the name "Gain[3]" and the value 16, while
        // "=5" is refused.
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            return Outcome::Usage("--set " + text + ": expected NAME=VALUE");
        }
        // The value is checked before the name, so a bad value is reported even for an unknown
        // name.
        const auto value = ParseValue(text.substr(equals + 1));
        if (!value) {
            return Outcome::Usage("--set " + text +
                                  ": VALUE must be a 32-bit decimal or 0x-prefixed hex number");
        }
        Outcome failure;
        const auto name = names.Resolve(text.substr(0, equals), failure);
        if (!name) {
            // The first bad assignment ends parsing. RunSettings then stores none of them, since
            // StoreAssignments runs only after every assignment parsed.
            failure.reason = "--set " + text + ": " + failure.reason;
            return failure;
        }
        out.push_back({*name, *value});
    }
    return Outcome::Success();
}

// Writes the values the way an administrator would: into the device instance's driver key.
Outcome StoreAssignments(DeviceSession& session, const std::vector<Assignment>& assignments) {
    if (assignments.empty()) {
        return Outcome::Success();
    }
    const std::string where = session.StoreFile().empty()
                                  ? std::string("the settings store")
                                  : "the settings store " + session.StoreFile().string();
    HANDLE key = nullptr;
    // PLUGPLAY_REGKEY_DRIVER opens the driver key of the device instance.
    NTSTATUS status =
        IoOpenDeviceRegistryKey(session.PhysicalDevice(), PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key);
    if (!NT_SUCCESS(status)) {
        return Outcome::File(status, "cannot open " + where + ": " + StatusText(status));
    }
    for (const auto& assignment : assignments) {
        // Each char is widened to one UTF-16 unit.
        std::u16string wide(assignment.name.begin(), assignment.name.end());
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, wide.c_str());
        // The first failed write stops the loop and skips the flush. Values written before it are
        // not undone.
        status = ZwSetValueKey(key, &name, 0, REG_DWORD, &assignment.value, sizeof(ULONG));
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    if (NT_SUCCESS(status)) {
        // Only a flush error can surface here, since a write error has already skipped it.
        status = ZwFlushKey(key);
    }
    // The key is closed on every path once it has opened.
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        const std::string storeError =
            kv::registry::StoreError(session.PhysicalDevice()->InstanceId);  // names status and file
        // StoreError's own text is preferred whenever it is not empty.
        return Outcome::File(status, storeError.empty()
                                         ? "cannot write the settings to " + where + ": " + StatusText(status)
                                         : storeError);
    }
    return Outcome::Success();
}

// Wraps the JSON object so Collect can reach it through the void* context.
struct Collected {
    Json settings = Json::object();
};

// A device-wide setting becomes one number. Any other becomes an array of Count values, for
// example 16 entries for a per-channel setting.
void Collect(const KV_SETTING_VIEW* view, void* context) {
    auto& settings = static_cast<Collected*>(context)->settings;
    if (view->Scheme == KvSettingDeviceWide) {
        settings[view->Name] = view->Values[0];
        return;
    }
    auto values = Json::array();
    for (ULONG index = 0; index < view->Count; ++index) {
        values.push_back(view->Values[index]);
    }
    settings[view->Name] = std::move(values);
}

std::string Text(NTSTATUS status, const KV_DEVICE_SNAPSHOT& snapshot, const Json& settings) {
    std::string text =
        "start status:          " + Hex32(static_cast<ULONG>(status)) + " (" + StatusName(status) + ")\n";
    text += "device index:          " + std::to_string(snapshot.DeviceIndex) + "\n";
    text += "processor technology:  " + Hex32(snapshot.ProcessorTechnology) + "\n";
    text += "settings:";
    for (const auto& [name, value] : settings.items()) {
        // dump prints a number or a JSON array, so indexed settings appear as [a,b,...].
        text += "\n  " + name + " = " + value.dump();
    }
    return text;
}

}  // namespace

Outcome RunSettings(const GlobalOptions& options, const SettingsArgs& args) {
    Outcome failure;
    // Runs inside Start after the session opens and before the device starts. A parse or store
    // failure becomes Start's failure, and the device never starts.
    auto device =
        StartedDevice::Start(options, failure, [&](const DriverModule& module, DeviceSession& session) {
            std::vector<Assignment> assignments;
            Outcome parsed = ParseAssignments(module, args.assignments, assignments);
            return parsed.Ok() ? StoreAssignments(session, assignments) : parsed;
        });
    if (!device) {
        return failure;
    }
    KV_DEVICE_SNAPSHOT snapshot{};
    Collected collected;
    device->Module().QueryDevice(device->Device(), &snapshot, Collect, &collected);
    const NTSTATUS status = device->StartStatus();
    // Close runs even after a failed start. The start failure wins over a close failure.
    const Outcome outcome = FirstFailure(device->StartOutcome(), device->Close());

    Json out;
    out["start_status"] = Hex32(static_cast<ULONG>(status));
    out["device_index"] = snapshot.DeviceIndex;
    out["processor_technology"] = Hex32(snapshot.ProcessorTechnology);
    out["settings"] = collected.settings;
    // The report is printed even when the start failed, carrying the outcome's status.
    PrintResult(options, out, Text(status, snapshot, collected.settings), outcome.status);
    return outcome;
}

}  // namespace kvcap
