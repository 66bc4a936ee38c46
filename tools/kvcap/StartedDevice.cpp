/*
 * Builds the device a kvcap command works against, in one of two forms. Start loads the driver
 * module, opens a DeviceSession, runs an optional hook, then adds and starts the device. It
 * returns null with `failure` set when no device could be made, or when the start shows the driver
 * has no profile for the model. StartForClientCalls instead hands the client calls to a running
 * device host that serves the device, and falls back to Start otherwise. Close, also run by the
 * destructor, undoes whichever form was made, at most once.
 */
#include "tools/kvcap/StartedDevice.h"

#include <filesystem>

#include "platform/ipc/FrameSocket.h"
#include "platform/ipc/HostConnection.h"
#include "platform/ks/FilterHost.h"
#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// A start that got past the USB start (the settings load set the processor-technology word) yet
// gave the device no filter: the driver has no profile for the model.
bool NoProfileForModel(const DriverModule& module, KSDEVICE* device, NTSTATUS startStatus) {
    // A successful start, or any filter factory on the device, rules this case out.
    if (NT_SUCCESS(startStatus) || !kv::ks::FilterFactories(device).empty()) {
        return false;
    }
    KV_DEVICE_SNAPSHOT snapshot{};
    // A failed query does not count as this case, so the start failure is then reported as it is.
    return NT_SUCCESS(module.QueryDevice(device, &snapshot, nullptr, nullptr)) &&
           snapshot.ProcessorTechnology != 0;
}

// The text after the first colon, or the whole id when it has none. For example, "a:b:c" gives
// "b:c".
std::string ModelOf(const std::string& device) {
    const auto colon = device.find(':');
    return colon == std::string::npos ? device : device.substr(colon + 1);
}

}  // namespace

std::unique_ptr<StartedDevice> StartedDevice::StartForClientCalls(const GlobalOptions& options,
                                                                  Outcome& failure) {
    // --embedded skips looking for a host.
    if (options.embedded) {
        return Start(options, failure);
    }
    std::string why;
    auto host = kv::ipc::HostConnection::Connect(kv::ipc::DefaultSocketPath(), why);
    // A host that runs a different device is dropped with its own reason, so the fallback or the
    // --host failure can explain it.
    if (host != nullptr && !host->Serves(options.device)) {
        why = "the device host does not run " + options.device;
        host.reset();
    }
    if (host == nullptr) {
        if (options.host) {
            failure = Outcome::NoDevice(STATUS_DEVICE_NOT_CONNECTED, "--host: " + why);
            return nullptr;
        }
        return Start(options, failure);
    }
    // The host form loads no module and opens no session. Device() is null and the start status
    // counts as success.
    std::unique_ptr<StartedDevice> started(new StartedDevice);
    host->SelectDevice(options.device);
    started->m_host = std::move(host);
    started->m_startStatus = STATUS_SUCCESS;
    // From here client calls go to the host until Close routes them back.
    kv::ks::client::RouteCalls(started->m_host);
    return started;
}

std::unique_ptr<StartedDevice> StartedDevice::Start(const GlobalOptions& options, Outcome& failure,
                                                    const BeforeStart& beforeStart) {
    // Start always runs the driver in this process, so --host is refused here.
    if (options.host) {
        failure = Outcome::Usage("--host: this command needs the driver in its own process (try --embedded)");
        return nullptr;
    }
    std::unique_ptr<StartedDevice> started(new StartedDevice);
    std::string error;
    if (!started->m_module.Load(error)) {
        failure = Outcome::NoDevice(started->m_module.EntryStatus(), error);
        return nullptr;
    }
    started->m_session = DeviceSession::Open(options, failure);
    if (!started->m_session) {
        return nullptr;
    }
    // Whether the store and its lock existed is recorded before the hook and the start. Cleanup
    // then removes only files this run created.
    const std::filesystem::path storeFile = started->m_session->StoreFile();
    std::error_code ignored;
    const bool storeExisted = !storeFile.empty() && std::filesystem::exists(storeFile, ignored);
    std::filesystem::path lockFile = storeFile;
    lockFile += ".lock";  // the store's writer lock beside it
    const bool lockExisted = !storeFile.empty() && std::filesystem::exists(lockFile, ignored);
    if (beforeStart) {
        // A hook failure returns null, and `started` releases the loaded module and the open
        // session.
        failure = beforeStart(started->m_module, *started->m_session);
        if (!failure.Ok()) {
            return nullptr;
        }
    }
    // A failed start that still produced a device is returned. Only a missing device is a failure
    // here.
    started->m_startStatus = started->m_session->AddAndStart(error);
    if (started->Device() == nullptr) {
        failure =
            Outcome::NoDevice(started->m_startStatus, error + ": " + StatusText(started->m_startStatus));
        return nullptr;
    }
    if (NoProfileForModel(started->m_module, started->Device(), started->m_startStatus)) {
        failure =
            Outcome::NoDevice(STATUS_NO_SUCH_DEVICE, "no such model " + ModelOf(options.device) +
                                                         ": the driver has no filters for this device id");
        // The device is stopped and removed before the stores are unloaded and the files deleted.
        started->Close();
        // Nothing of an unknown device is kept: its store goes unsaved, a file made for it goes.
        kv::registry::UnloadAll();
        // Files that existed before this run are kept.
        if (!storeExisted && !storeFile.empty()) {
            std::filesystem::remove(storeFile, ignored);
        }
        if (!lockExisted && !storeFile.empty()) {
            std::filesystem::remove(lockFile, ignored);
        }
        return nullptr;
    }
    return started;
}

StartedDevice::~StartedDevice() {
    Close();
}

Outcome StartedDevice::StartOutcome() const {
    if (NT_SUCCESS(m_startStatus)) {
        return Outcome::Success();
    }
    return Outcome::NoDevice(m_startStatus, "the device start failed: " + StatusText(m_startStatus));
}

Outcome StartedDevice::Close() {
    // In the host form, closing only restores in-process routing and drops the connection.
    if (m_host != nullptr && !m_closed) {
        // Whatever the command left open the host closes when the connection goes.
        m_closed = true;
        kv::ks::client::RouteCalls(nullptr);
        m_host.reset();
        return Outcome::Success();
    }
    // Already closed, or Start gave up before opening a session: nothing to stop.
    if (m_closed || !m_session) {
        return Outcome::Success();
    }
    // Set before the steps, so the destructor's later Close returns success without repeating
    // them.
    m_closed = true;
    // Filters close (and save the settings) while the driver still has the device.
    kv::ks::ReleaseDeviceFilters(m_session->Device());
    m_session->StopAndRemove();
    return m_session->TraceOutcome();
}

}  // namespace kvcap
