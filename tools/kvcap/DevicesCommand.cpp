#include <cstdio>
#include <nlohmann/json.hpp>

#include "emulator/DeviceConfig.h"
#include "tools/kvcap/Commands.h"

namespace kvcap {

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace

// The emulated device is always there; any emu:VVVV:PPPP names one of another model.
int RunDevices(const GlobalOptions& options) {
    kv::emu::DeviceConfig config;
    std::string error;
    if (!kv::emu::ParseEmulatedDevice(options.device, config, error)) {
        std::fprintf(stderr, "kvcap: --device %s: %s\n", options.device.c_str(), error.c_str());
        return 2;
    }
    char id[64];
    std::snprintf(id, sizeof(id), "emu:%04X:%04X:%04X:%02X:%02X", config.vendorId, config.productId,
                  config.bcdDevice, config.iManufacturer, config.iProduct);
    if (options.json) {
        nlohmann::ordered_json device;
        device["device"] = id;
        device["kind"] = "emulated";
        device["vendor_id"] = config.vendorId;
        device["product_id"] = config.productId;
        device["manufacturer"] = Narrow(config.manufacturer);
        device["product"] = Narrow(config.product);
        device["serial_number"] = Narrow(config.serialNumber);
        nlohmann::ordered_json out;
        out["devices"] = nlohmann::ordered_json::array({device});
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("%s  emulated  %s %s (serial %s)\n", id, Narrow(config.manufacturer).c_str(),
                    Narrow(config.product).c_str(), Narrow(config.serialNumber).c_str());
        std::printf("(any emu:VVVV:PPPP[:BCD:MFR:PRD] opens an emulated device of that model)\n");
    }
    return 0;
}

}  // namespace kvcap
