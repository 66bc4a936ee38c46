/*
 * Lists the one emulated device named by --device, or the default model. It hands PrintResult both
 * a JSON object with its ids and strings and a one-line text summary.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "emulator/DeviceConfig.h"
#include "tools/kvcap/Commands.h"

namespace kvcap {

namespace {

// Printable ASCII passes; every other code unit becomes '?'.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace

// The emulated device is always there; any emu:VVVV:PPPP names one of another model.
Outcome RunDevices(const GlobalOptions& options) {
    kv::emu::DeviceConfig config;
    std::string error;
    if (!kv::emu::ParseEmulatedDevice(options.device, config, error)) {
        return Outcome::Usage("--device " + options.device + ": " + error);
    }
    char id[64];
    // Vendor, product and device release are written as four hex digits, and the manufacturer and
    // product string indices as two, so the id names the full model in the emu: syntax --device
    // accepts.
    std::snprintf(id, sizeof(id), "emu:%04X:%04X:%04X:%02X:%02X", config.vendorId, config.productId,
                  config.bcdDevice, config.iManufacturer, config.iProduct);
    Json device;
    device["device"] = id;
    device["kind"] = "emulated";
    device["vendor_id"] = config.vendorId;
    device["product_id"] = config.productId;
    device["manufacturer"] = Narrow(config.manufacturer);
    device["product"] = Narrow(config.product);
    device["serial_number"] = Narrow(config.serialNumber);
    Json out;
    out["devices"] = Json::array({device});
    PrintResult(options, out,
                std::string(id) + "  emulated  " + Narrow(config.manufacturer) + " " +
                    Narrow(config.product) + " (serial " + Narrow(config.serialNumber) + ")\n" +
                    "(any emu:VVVV:PPPP[:BCD:MFR:PRD] opens an emulated device of that model)",
                STATUS_SUCCESS);
    return Outcome::Success();
}

}  // namespace kvcap
