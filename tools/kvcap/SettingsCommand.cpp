#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

struct Assignment {
    std::string name;
    ULONG value;
};

std::optional<ULONG> ParseValue(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    try {
        size_t used = 0;
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
            const unsigned long long value = std::stoull(text.substr(2), &used, 16);
            if (used != text.size() - 2 || value > 0xFFFFFFFFull) {
                return std::nullopt;
            }
            return static_cast<ULONG>(value);
        }
        const long long value = std::stoll(text, &used, 10);
        if (used != text.size() || value > 0xFFFFFFFFll || value < -0x80000000ll) {
            return std::nullopt;
        }
        return static_cast<ULONG>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every registry name the driver reads, in the driver's spelling.
std::vector<std::string> KnownNames(const DriverModule& module) {
    std::vector<std::string> names;
    module.QueryDevice(
        nullptr, nullptr,
        [](const KV_SETTING_VIEW* view, void* context) {
            auto& out = *static_cast<std::vector<std::string>*>(context);
            if (view->Scheme == KvSettingDeviceWide) {
                out.emplace_back(view->Name);
                return;
            }
            for (ULONG index = 0; index < view->Count; ++index) {
                out.emplace_back(std::string(view->Name) + static_cast<char>('A' + index));
            }
        },
        &names);
    return names;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ParseAssignments(const DriverModule& module, const std::vector<std::string>& texts,
                      std::vector<Assignment>& out) {
    if (texts.empty()) {
        return true;
    }
    const auto known = KnownNames(module);
    for (const auto& text : texts) {
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "kvcap: --set %s: expected NAME=VALUE\n", text.c_str());
            return false;
        }
        const std::string name = text.substr(0, equals);
        const auto value = ParseValue(text.substr(equals + 1));
        if (!value) {
            std::fprintf(stderr,
                         "kvcap: --set %s: VALUE must be a 32-bit decimal or 0x-prefixed hex number\n",
                         text.c_str());
            return false;
        }
        auto found =
            std::find_if(known.begin(), known.end(), [&](const std::string& k) { return SameName(k, name); });
        if (found == known.end()) {
            std::fprintf(stderr, "kvcap: --set %s: the driver reads no setting named %s\n", text.c_str(),
                         name.c_str());
            return false;
        }
        out.push_back({*found, *value});
    }
    return true;
}

// Writes the values the way an administrator would: into the device instance's driver key.
bool StoreAssignments(DEVICE_OBJECT* physicalDevice, const std::vector<Assignment>& assignments) {
    if (assignments.empty()) {
        return true;
    }
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "kvcap: cannot open the device's settings store: %s\n",
                     StatusText(status).c_str());
        return false;
    }
    for (const auto& assignment : assignments) {
        std::u16string wide(assignment.name.begin(), assignment.name.end());
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, wide.c_str());
        status = ZwSetValueKey(key, &name, 0, REG_DWORD, &assignment.value, sizeof(ULONG));
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    if (NT_SUCCESS(status)) {
        status = ZwFlushKey(key);
    }
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        const std::string storeError =
            kv::registry::StoreError(physicalDevice->InstanceId);  // names status and file
        std::fprintf(stderr, "kvcap: %s\n",
                     storeError.empty() ? ("cannot store the settings: " + StatusText(status)).c_str()
                                        : storeError.c_str());
        return false;
    }
    return true;
}

struct Collected {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

void Collect(const KV_SETTING_VIEW* view, void* context) {
    auto& settings = static_cast<Collected*>(context)->settings;
    if (view->Scheme == KvSettingDeviceWide) {
        settings[view->Name] = view->Values[0];
        return;
    }
    auto values = nlohmann::ordered_json::array();
    for (ULONG index = 0; index < view->Count; ++index) {
        values.push_back(view->Values[index]);
    }
    settings[view->Name] = std::move(values);
}

void PrintText(NTSTATUS status, const KV_DEVICE_SNAPSHOT& snapshot, const nlohmann::ordered_json& settings) {
    std::printf("start status:          %s (%s)\n", Hex32(static_cast<ULONG>(status)).c_str(),
                StatusName(status).c_str());
    std::printf("device index:          %u\n", snapshot.DeviceIndex);
    std::printf("processor technology:  %s\n", Hex32(snapshot.ProcessorTechnology).c_str());
    std::printf("settings:\n");
    for (const auto& [name, value] : settings.items()) {
        std::printf("  %s = %s\n", name.c_str(), value.dump().c_str());
    }
}

}  // namespace

int RunSettings(const GlobalOptions& options, const SettingsArgs& args) {
    DriverModule module;
    std::string error;
    if (!module.Load(error)) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return 1;
    }
    std::vector<Assignment> assignments;
    if (!ParseAssignments(module, args.assignments, assignments)) {
        return 2;
    }
    auto session = DeviceSession::Open(options, error);
    if (!session) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return 1;
    }
    if (!StoreAssignments(session->PhysicalDevice(), assignments)) {
        return 1;
    }
    const NTSTATUS status = session->AddAndStart(error);
    if (session->Device() == nullptr) {
        std::fprintf(stderr, "kvcap: %s\n", error.c_str());
        return 1;
    }
    KV_DEVICE_SNAPSHOT snapshot{};
    Collected collected;
    module.QueryDevice(session->Device(), &snapshot, Collect, &collected);
    session->StopAndRemove();

    if (options.json) {
        nlohmann::ordered_json out;
        out["start_status"] = Hex32(static_cast<ULONG>(status));
        out["device_index"] = snapshot.DeviceIndex;
        out["processor_technology"] = Hex32(snapshot.ProcessorTechnology);
        out["settings"] = std::move(collected.settings);
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        PrintText(status, snapshot, collected.settings);
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "kvcap: the device start failed: %s\n", StatusText(status).c_str());
        return 1;
    }
    return 0;
}

}  // namespace kvcap
