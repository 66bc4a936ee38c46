// kvhostd: the device host. Runs the driver for the devices it is given and serves the
// kernel-streaming client calls of other processes over a private Unix socket.
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>

#include "platform/ipc/FrameSocket.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/ks/FilterHost.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/DeviceSession.h"
#include "tools/kvcap/DriverModule.h"
#include "tools/kvhostd/HostServer.h"

namespace {

// Set to 1 by OnStopSignal on SIGTERM or SIGINT. It is a volatile sig_atomic_t, the type a signal
// handler may write. Serve passes it to HostServer::Run and logs the stop once Run returns.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

struct HostOptions {
    // This default applies when --devices is not given: one emulated device, in the emu:VVVV:PPPP
    // form the help text describes.
    std::string devices = "emu:7E31:6522";
    bool foreground = false;
    bool jsonLog = false;
    bool debug = false;
    double speed = 1.0;
    std::string socket;  // empty: the user's runtime directory
    std::string registry;
    // These hold group names, looked up in Serve before any driver work. Empty means no extra
    // group.
    std::string socketGroup;
    std::string adminGroup;
};

// Splits on commas and drops empty pieces. For example, "a,,b," gives {"a", "b"}, and "" gives no
// devices, in which case Serve starts nothing and still listens.
std::vector<std::string> SplitDevices(const std::string& text) {
    std::vector<std::string> devices;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) {
        if (!part.empty()) {
            devices.push_back(part);
        }
    }
    return devices;
}

// Leaves the terminal: the parent returns once the child listens (exit 0) or has failed (exit 1).
// Runs before any thread starts, since threads do not survive a fork.
int Detach(int& readyFd) {
    // The child writes the single byte 1 into this pipe once its socket listens, and the parent
    // blocks on the read end until then.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return 1;
    }
    if (child > 0) {
        ::close(pipeFds[1]);
        char ready = 0;
        // The parent closed its own write end above, so read returns 0 once the child's copy is
        // closed. A child that exits before listening therefore makes the parent exit 1 instead of
        // waiting forever.
        const bool listening = ::read(pipeFds[0], &ready, 1) == 1 && ready == 1;
        return listening ? 0 : 1;
    }
    ::close(pipeFds[0]);
    ::setsid();
    // -1 tells main to go on as the detached child. The child keeps the write end so that Serve
    // can report readiness.
    readyFd = pipeFds[1];
    return -1;
}

struct RunningDevice {
    std::unique_ptr<kvcap::DeviceSession> session;
    std::string name;
    std::string instance;
};

// Exit codes are 2 for an unknown group, and 4 when the driver does not load, a device does not
// open or start, or the socket does not listen. Otherwise it returns 0 after a stop signal.
// Devices start in --devices order, and HostServer gets their names and instance ids in that same
// order.
int Serve(const HostOptions& options, kvhostd::HostLog& log, int readyFd) {
    std::optional<gid_t> socketGroup;
    std::optional<gid_t> adminGroup;
    // The assignment inside the condition stores the looked-up id, so an unknown name fails before
    // the driver is loaded.
    if (!options.socketGroup.empty() && !(socketGroup = kvhostd::GroupId(options.socketGroup))) {
        log.Event("error", "no group " + options.socketGroup);
        return 2;
    }
    if (!options.adminGroup.empty() && !(adminGroup = kvhostd::GroupId(options.adminGroup))) {
        log.Event("error", "no group " + options.adminGroup);
        return 2;
    }
    kvcap::DriverModule module;
    std::string error;
    if (!module.Load(error)) {
        log.Event("error", error);
        return 4;
    }
    std::vector<RunningDevice> running;
    for (const auto& name : SplitDevices(options.devices)) {
        kvcap::GlobalOptions deviceOptions;
        deviceOptions.device = name;
        kvcap::Outcome failure;
        auto session = kvcap::DeviceSession::Open(deviceOptions, failure);
        if (!session) {
            log.Event("error", name + ": " + failure.reason);
            return 4;
        }
        // A start can fail with no device at all or with a device whose status is a failure. Only
        // the second case has a device to stop and remove.
        const NTSTATUS status = session->AddAndStart(error);
        if (session->Device() == nullptr || !NT_SUCCESS(status)) {
            log.Event("error", name + ": the device did not start (status " + std::to_string(status) + ")");
            if (session->Device() != nullptr) {
                session->StopAndRemove();
            }
            return 4;
        }
        // The instance id is read from the physical device. It is what the log reports and what
        // HostServer is given for this name.
        const std::string instance = session->PhysicalDevice()->InstanceId;
        log.Event("device", name + " started as " + instance);
        running.push_back({std::move(session), name, instance});
    }
    std::vector<std::string> names;
    std::vector<std::string> instances;
    for (const auto& device : running) {
        names.push_back(device.name);
        instances.push_back(device.instance);
    }
    int result = 0;
    {
        kvhostd::HostServer server(kvhostd::AccessPolicy(::getuid(), socketGroup, adminGroup), log, names,
                                   instances);
        const std::filesystem::path path =
            options.socket.empty() ? kv::ipc::DefaultSocketPath() : std::filesystem::path(options.socket);
        if (!server.Listen(path, error)) {
            log.Event("error", error);
            result = 4;
        } else {
            // Only a detached child has readyFd set. If Listen fails, the fd stays open until the
            // process exits, and the parent then sees end of file and exits 1.
            if (readyFd >= 0) {
                const char ready = 1;
                [[maybe_unused]] const auto written = ::write(readyFd, &ready, 1);
                ::close(readyFd);
            }
            server.Run(g_stop);
            log.Event("stopping", "signal received");
        }
        server.Shutdown();
    }
    // Each device's filters are released before it is stopped and removed. The registry is flushed
    // last, after every device is gone.
    for (auto& device : running) {
        kv::ks::ReleaseDeviceFilters(device.session->Device());
        device.session->StopAndRemove();
    }
    running.clear();
    kv::registry::FlushAll();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kvhostd - device host: one driver instance per device, shared by many programs"};
    HostOptions options;
    app.add_option("--devices", options.devices, "Devices to run, comma-separated: emu:VVVV:PPPP[,...]")
        ->capture_default_str();
    app.add_flag("--foreground", options.foreground, "Stay attached to the terminal");
    app.add_flag("--json-log", options.jsonLog, "Log one JSON object per line on stderr");
    app.add_flag("--debug", options.debug, "Print the driver's debug output on stderr");
    // CLI11 rejects out-of-range speeds while parsing, so SetSpeed only sees values from 0.01 to
    // 1000.
    app.add_option("--speed", options.speed, "Platform clock speed factor, 0.01 to 1000 (1 = real time)")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    app.add_option("--socket", options.socket, "Socket path (default: $XDG_RUNTIME_DIR/kvhostd.sock)");
    app.add_option("--registry", options.registry, "Directory of the settings store");
    app.add_option("--socket-group", options.socketGroup, "Also let members of GROUP connect (mode 0660)");
    app.add_option("--admin-group", options.adminGroup,
                   "Members of GROUP may write registers, I2C, EEPROM and board memory "
                   "(default: the user running the host)");
    // CLI11_PARSE returns from main with CLI11's exit code on --help or on a parse error.
    CLI11_PARSE(app, argc, argv);

    // Logging, the debug sink, the clock speed and the store directory are all set before Detach,
    // in the process that then forks.
    kvhostd::HostLog log(options.jsonLog);
    if (options.debug) {
        kv::dbg::SetStderrSink();
    }
    kv::clock::SetSpeed(options.speed);
    if (!options.registry.empty()) {
        // std::filesystem::absolute resolves a relative --registry against the directory the host
        // was started from.
        kv::registry::SetStoreDirectory(std::filesystem::absolute(options.registry));
    }
    int readyFd = -1;
    if (!options.foreground) {
        // Detach returns 0 or 1 in the parent, which exits with that code, and -1 in the child,
        // which goes on to serve.
        if (const int parentExit = Detach(readyFd); parentExit >= 0) {
            return parentExit;
        }
    }
    // With sa_flags zero, SA_RESTART is not set, so a blocking call interrupted by SIGTERM or
    // SIGINT fails with EINTR instead of resuming.
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, a write to a client that has hung up fails with EPIPE instead of
    // ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    return Serve(options, log, readyFd);
}
