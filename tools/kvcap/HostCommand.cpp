/*
 * Implements "kvcap host status". It connects to the device host's default socket and asks for its
 * state as JSON text. It checks that the text parses to an object, then prints it either as that
 * JSON or as a text summary built from it.
 */
#include "tools/kvcap/HostCommand.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "platform/ipc/FrameSocket.h"
#include "platform/ipc/HostConnection.h"

namespace kvcap {

namespace {

// Fields missing from an entry print as 0 or an empty string. "client" becomes plural for any
// count except one, as in "3 clients", and the final newline is removed.
std::string Text(const Json& status) {
    std::ostringstream text;
    text << "host pid " << status.value("pid", 0) << " at " << status.value("socket", std::string()) << "\n";
    for (const auto& device : status["devices"]) {
        text << "device " << device.value("device", std::string()) << " ("
             << device.value("instance", std::string()) << ")\n";
    }
    const auto& clients = status["clients"];
    text << clients.size() << " client" << (clients.size() == 1 ? "" : "s") << "\n";
    for (const auto& client : clients) {
        text << "  client " << client.value("id", 0) << ": uid " << client.value("uid", 0) << " pid "
             << client.value("pid", 0) << (client.value("admin", false) ? " (admin)" : "") << ", "
             << client["filters"].size() << " filters, " << client["pins"].size() << " pins\n";
        for (const auto& filter : client["filters"]) {
            text << "    filter " << filter.value("handle", 0) << " " << filter.value("path", std::string())
                 << "\n";
        }
        for (const auto& pin : client["pins"]) {
            text << "    pin " << pin.value("handle", 0) << " on filter " << pin.value("filter", 0) << ", "
                 << pin.value("frames", 0) << " frames\n";
        }
    }
    std::string out = text.str();
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

}  // namespace

CLI::App* AddHostCommand(CLI::App& app) {
    auto* host = app.add_subcommand("host", "The device host (kvhostd) that shares devices between programs");
    host->require_subcommand(1);
    return host->add_subcommand("status", "Devices, clients, open filters and pins of the running host");
}

Outcome RunHostStatus(const GlobalOptions& options) {
    std::string why;
    // A failed connection is reported as a missing device, carrying the connector's reason, rather
    // than as a command failure.
    auto host = kv::ipc::HostConnection::Connect(kv::ipc::DefaultSocketPath(), why);
    if (host == nullptr) {
        return Outcome::NoDevice(STATUS_DEVICE_NOT_CONNECTED, why);
    }
    std::string text;
    const NTSTATUS status = host->Status(text);
    if (!NT_SUCCESS(status)) {
        return Outcome::Failed(status, "the device host did not report its state");
    }
    // Parsing without exceptions marks bad text as discarded. Valid JSON that is not an object is
    // refused too, because the summary reads fields of an object.
    Json state = Json::parse(text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        return Outcome::Failed(STATUS_DATA_ERROR, "the device host's report is not JSON");
    }
    PrintResult(options, state, Text(state), STATUS_SUCCESS);
    return Outcome::Success();
}

}  // namespace kvcap
