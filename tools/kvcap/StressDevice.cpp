/*
 * Builds and drives the emulated device used by the stress scenarios and measures the process.
 * StressDevice::Start parses the device option, creates the emulated USB device and its board, and
 * applies the --emu-fault options. It then wraps the device in a physical device object and has
 * the driver's host add and start it. Impl owns these pieces and tears them down in order.
 * MeasureFigures reads the pool's outstanding allocations, /proc and the C library's heap
 * statistics, and StoreFileReadable parses a settings store file.
 */
#include "tools/kvcap/StressDevice.h"

#include <malloc.h>

#include <fstream>
#include <sstream>

#include "emulator/DeviceConfig.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/DeviceHost.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kvcap {

struct StressDevice::Impl {
    std::shared_ptr<kv::emu::UsbDevice> emulated;
    std::shared_ptr<kv::emu::Board> board;
    DEVICE_OBJECT* physicalDevice = nullptr;
    std::unique_ptr<kv::ks::DeviceHost> host;
    std::string instanceId;

    // The host is removed and destroyed before the physical device object it was created on is
    // deleted.
    ~Impl() {
        if (host) {
            host->Remove();
        }
        host.reset();
        if (physicalDevice != nullptr) {
            kv::usb::DeletePhysicalDeviceObject(physicalDevice);
        }
    }
};

StressDevice::StressDevice() : m_impl(std::make_unique<Impl>()) {}

StressDevice::~StressDevice() = default;

std::unique_ptr<StressDevice> StressDevice::Start(const GlobalOptions& options, std::string& error) {
    kv::emu::DeviceConfig config;
    if (!kv::emu::ParseEmulatedDevice(options.device, config, error)) {
        error = "--device " + options.device + ": " + error;
        return nullptr;
    }
    // From here, a failed step returns null and this device's Impl destructor undoes whatever was
    // built so far.
    std::unique_ptr<StressDevice> device(new StressDevice);
    Impl& impl = *device->m_impl;
    impl.emulated = std::make_shared<kv::emu::UsbDevice>(config);
    impl.board = kv::emu::AttachBoard(*impl.emulated);
    for (const auto& fault : options.emuFaults) {
        if (!impl.emulated->InjectFault(fault, error)) {
            error = "--emu-fault " + fault + ": " + error;
            return nullptr;
        }
    }
    char prefix[64];
    // The instance ID is "USB\VID_vvvv&PID_pppp\" in upper-case hex followed by the serial number,
    // with each character outside printable ASCII replaced by '_'. Vendor 0x0001, product 0x000A
    // and serial "A1é" give "USB\VID_0001&PID_000A\A1_". StoreFile derives the store path from
    // this ID.
    std::snprintf(prefix, sizeof(prefix), "USB\\VID_%04X&PID_%04X\\", config.vendorId, config.productId);
    impl.instanceId = prefix;
    for (char16_t c : config.serialNumber) {
        impl.instanceId += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '_';
    }
    impl.physicalDevice = kv::usb::CreatePhysicalDeviceObject(
        std::make_shared<kv::usb::EmulatedBackend>(impl.emulated), impl.instanceId);
    if (impl.physicalDevice == nullptr) {
        error = "cannot create the device object";
        return nullptr;
    }
    NTSTATUS status = STATUS_SUCCESS;
    impl.host = kv::ks::DeviceHost::Create(impl.physicalDevice, &status);
    if (!impl.host) {
        error = "the driver did not add the device";
        return nullptr;
    }
    status = impl.host->Start();
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof(text), "the device did not start (0x%08X)", static_cast<unsigned>(status));
        error = text;
        return nullptr;
    }
    return device;
}

void StressDevice::Unplug() {
    m_impl->emulated->Unplug();
}

void StressDevice::Remove() {
    if (m_impl->host) {
        m_impl->host->Remove();
    }
}

// Start returns only devices whose host exists, so the host is not checked here.
void StressDevice::SetPower(DEVICE_POWER_STATE state) {
    m_impl->host->SetPower(state);
}

bool StressDevice::InjectFault(const std::string& text, std::string& error) {
    return m_impl->emulated->InjectFault(text, error);
}

void StressDevice::ClearFaults() {
    m_impl->emulated->ClearFaults();
}

std::filesystem::path StressDevice::StoreFile() const {
    return kv::registry::StoreFilePath(m_impl->instanceId);
}

namespace {

// Counts directory entries. An error while opening or iterating stops the count where it stands,
// which is 0 if the directory cannot be opened.
std::size_t EntriesIn(const char* directory) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Reads the number after "VmRSS:", which the kernel gives in kB; strtoull skips the spaces before
// it. Returns 0 when no such line is found.
std::size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10));
        }
    }
    return 0;
}

}  // namespace

StressFigures MeasureFigures() {
    StressFigures figures;
    // Sums the outstanding blocks and bytes of every pool tag into two totals.
    for (const kv::pool::TagUsage& usage : kv::pool::Outstanding()) {
        figures.poolBlocks += usage.blocks;
        figures.poolBytes += usage.bytes;
    }
    figures.threads = EntriesIn("/proc/self/task");
    // The directory iterator holds one descriptor of its own while it counts.
    figures.handles = EntriesIn("/proc/self/fd") - 1;
    figures.rssKiB = ResidentKiB();
    // uordblks is the number of bytes held by live allocations; dividing by 1024 rounds down.
    figures.heapKiB = mallinfo2().uordblks / 1024;
    return figures;
}

bool StoreFileReadable(const std::filesystem::path& file, std::string& problem) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problem = "the settings store " + file.string() + " cannot be opened";
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The whole file is read into memory and parsed as text.
    const kv::registry::RegParseResult parsed = kv::registry::ParseRegFile(bytes.str());
    if (!parsed.Clean()) {
        problem = "the settings store " + file.string() + " has " + std::to_string(parsed.problemCount) +
                  " bad lines" + (parsed.problems.empty() ? "" : ": " + parsed.problems.front().problem);
        return false;
    }
    // A clean parse is not enough: some section whose key ends in \Driver must hold at least one
    // value.
    for (const auto& section : parsed.sections) {
        if (section.key.ends_with("\\Driver") && !section.values.Empty()) {
            return true;
        }
    }
    problem = "the settings store " + file.string() + " holds no driver key values";
    return false;
}

}  // namespace kvcap
