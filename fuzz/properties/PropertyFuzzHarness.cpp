/*
 * Runs each fuzz input as one IOCTL_KS_PROPERTY request against a device that is started once per
 * process. The first call to Device builds a StartedDevice: a scratch settings store, the driver
 * loaded, an emulated USB device with its board, a started device host and one handle for each
 * distinct filter reference; RemoveDevice is registered to tear it down at exit. Input decodes the
 * bytes in a fixed order (handle, set, id, flags, node, request length, value length, then request
 * tail and value bytes), giving zeros once they run out. Two results are checked: a success may
 * not report more bytes than the value buffer holds, and a request shorter than KSPROPERTY must
 * end in STATUS_BUFFER_TOO_SMALL.
 */
#include "fuzz/properties/PropertyFuzzHarness.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/lifecycle/DriverEntry.h"
#include "emulator/DeviceConfig.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "include/kv3817/CustomPropertyNames.h"
#include "platform/kernel/Clock.h"
#include "platform/ks/DeviceHost.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kv::fuzz {

namespace {

using kv::ks::client::KsHandle;

// Value buffers range from 0 to 4096 bytes.
constexpr ULONG kMaxValue = 4096;
// Requests range from 0 to 64 bytes, so lengths below and above the header both occur.
constexpr ULONG kMaxRequest = 64;

// The settings store of the run, removed when the process ends.
struct ScratchStore {
    std::filesystem::path directory;
    // Errors are ignored, as nothing can report them this late in the process.
    ~ScratchStore() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

// The driver loaded and one emulated device started, with every filter open and a pin handle
// where a pin can be made; kept for the life of the process.
struct StartedDevice {
    std::shared_ptr<kv::emu::UsbDevice> usb;
    std::shared_ptr<kv::emu::Board> board;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<kv::ks::DeviceHost> host;
    std::vector<KsHandle> handles;

    StartedDevice() {
        // Static, so its destructor removes the directory as the process ends.
        static ScratchStore scratch;
        std::string store = (std::filesystem::temp_directory_path() / "kv3817-propfuzz-XXXXXX").string();
        // mkdtemp fills the Xs in place; when it fails the store directory is left as it was and
        // the directory stays empty.
        if (::mkdtemp(store.data()) != nullptr) {
            scratch.directory = store;
            kv::registry::SetStoreDirectory(store);
        }
        kv::clock::SetSpeed(1000.0);
        // Static, so the driver object outlives everything the device holds.
        static DRIVER_OBJECT driverObject{};
        DriverEntry(&driverObject, nullptr);
        kv::emu::DeviceConfig config;
        config.vendorId = 0x7E31;
        config.productId = 0x6522;
        config.serialNumber = u"FUZZ";
        usb = std::make_shared<kv::emu::UsbDevice>(config);
        board = kv::emu::AttachBoard(*usb);
        pdo = kv::usb::CreatePhysicalDeviceObject(std::make_shared<kv::usb::EmulatedBackend>(usb),
                                                  "USB\\VID_7E31&PID_6522\\FUZZ");
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        host = kv::ks::DeviceHost::Create(pdo, &status);
        // On failure handles stays empty, which RunPropertyInput reports on every input.
        if (host == nullptr || !NT_SUCCESS(host->Start())) {
            return;
        }
        std::vector<std::string> references;
        for (const auto& found : kv::ks::client::EnumerateFilters()) {
            // A reference already seen is skipped, so each reference is opened at most once.
            if (std::find(references.begin(), references.end(), found.Reference) != references.end()) {
                continue;
            }
            references.push_back(found.Reference);
            KsHandle handle = 0;
            // A filter that fails to open is left out without a report.
            if (NT_SUCCESS(kv::ks::client::OpenFilter(found.Path, &handle))) {
                handles.push_back(handle);
            }
        }
    }
};

// Null until Device first runs, and again after RemoveDevice.
StartedDevice* g_device = nullptr;

// At exit the device is removed before the platform's own statics go, so that none of its threads
// outlives them.
void RemoveDevice() {
    // Handles close first, then the host, then the physical device object, the reverse of their
    // creation.
    for (const KsHandle handle : g_device->handles) {
        kv::ks::client::CloseHandle(handle);
    }
    g_device->host.reset();
    if (g_device->pdo != nullptr) {
        kv::usb::DeletePhysicalDeviceObject(g_device->pdo);
    }
    delete g_device;
    g_device = nullptr;
}

StartedDevice& Device() {
    if (g_device == nullptr) {
        g_device = new StartedDevice;
        // Registered once, right after creation, since g_device is then no longer null.
        std::atexit(RemoveDevice);
    }
    return *g_device;
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Returns 0 once the input is spent, so every decode below still completes.
    std::uint8_t Byte() { return m_size == 0 ? 0 : (--m_size, *m_data++); }
    // Big-endian over four bytes, e.g. 01 02 03 04 gives 0x01020304; with only AB CD left it gives
    // 0xABCD0000.
    ULONG Word() {
        ULONG value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }
    // The rest of the input, copied into `out` (zeros when it runs out).
    void Fill(std::uint8_t* out, std::size_t length) {
        const std::size_t taken = std::min(length, m_size);
        std::memcpy(out, m_data, taken);
        std::memset(out + taken, 0, length - taken);
        m_data += taken;
        m_size -= taken;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

GUID PickSet(Input& input) {
    // 0..2 pick a known set; 3 takes the next 16 bytes as a raw GUID, zero-filled when short.
    switch (input.Byte() % 4) {
        case 0:
            return CUSTOM_PROPSETID;
        case 1:
            return CUSTOM_PROPSETID_ALTERNATE;
        case 2:
            return KSPROPSETID_Connection;
        default: {
            GUID set;
            std::uint8_t bytes[sizeof(GUID)];
            input.Fill(bytes, sizeof(bytes));
            std::memcpy(&set, bytes, sizeof(set));
            return set;
        }
    }
}

ULONG PickId(Input& input) {
    const std::uint8_t how = input.Byte();
    // Even bytes pick a listed item by word modulo the table size; odd bytes take the word itself
    // as the id.
    if ((how & 1) == 0) {
        return CUSTOM_PROPERTY_NAMES[input.Word() % CUSTOM_PROPERTY_NAMES.size()].Id;
    }
    return input.Word();
}

ULONG PickFlags(Input& input) {
    constexpr ULONG kKinds[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT,
                                KSPROPERTY_TYPE_SETSUPPORT, KSPROPERTY_TYPE_RELATIONS};
    const std::uint8_t how = input.Byte();
    // 0xF0 and above take a raw word, so any flag combination can occur.
    if (how >= 0xF0) {
        return input.Word();
    }
    // Otherwise one of five kinds, with the high bit adding topology, e.g. 0x83 gives SET plus
    // TOPOLOGY.
    ULONG flags = kKinds[how % std::size(kKinds)];
    if ((how & 0x80) != 0) {
        flags |= KSPROPERTY_TYPE_TOPOLOGY;
    }
    return flags;
}

}  // namespace

std::string RunPropertyInput(const std::uint8_t* data, std::size_t size) {
    StartedDevice& device = Device();
    if (device.handles.empty()) {
        return "the device did not start or has no filter";
    }
    Input input(data, size);
    // The first byte chooses among the open filter handles.
    const KsHandle handle = device.handles[input.Byte() % device.handles.size()];
    KSP_NODE header{};
    header.Property.Set = PickSet(input);
    header.Property.Id = PickId(input);
    header.Property.Flags = PickFlags(input);
    header.NodeId = input.Byte() % 4;
    // 0..64, taken modulo 65.
    const ULONG requestLength = input.Byte() % (kMaxRequest + 1);
    std::uint16_t lengthBits = static_cast<std::uint16_t>(input.Byte() << 8);
    lengthBits = static_cast<std::uint16_t>(lengthBits | input.Byte());
    // A big-endian 16-bit value modulo 4097, e.g. bytes 10 01 give 4097, which becomes 0.
    const ULONG valueLength = lengthBits % (kMaxValue + 1);

    // The request: the chosen header, then input bytes, cut to the asked length.
    std::vector<std::uint8_t> requestBytes(std::max<std::size_t>(requestLength, sizeof(header)));
    std::memcpy(requestBytes.data(), &header, sizeof(header));
    if (requestBytes.size() > sizeof(header)) {
        input.Fill(requestBytes.data() + sizeof(header), requestBytes.size() - sizeof(header));
    }
    // Exactly requestLength bytes, possibly zero, so a read past the request lands outside the
    // allocation.
    auto request = std::make_unique<std::uint8_t[]>(requestLength);
    std::memcpy(request.get(), requestBytes.data(), requestLength);
    auto value = std::make_unique<std::uint8_t[]>(valueLength);
    // The value is filled from the input for every kind of request, not only sets.
    input.Fill(value.get(), valueLength);

    ULONG returned = 0;
    const NTSTATUS status = kv::ks::client::KsSynchronousDeviceControl(
        handle, IOCTL_KS_PROPERTY, request.get(), requestLength, value.get(), valueLength, &returned);
    // A success may not claim more bytes than the value buffer holds.
    if (NT_SUCCESS(status) && returned > valueLength) {
        return "success with " + std::to_string(returned) + " bytes returned from a " +
               std::to_string(valueLength) + "-byte buffer";
    }
    // Any request shorter than KSPROPERTY must end in STATUS_BUFFER_TOO_SMALL, whatever its other
    // fields.
    if (requestLength < sizeof(KSPROPERTY) && status != STATUS_BUFFER_TOO_SMALL) {
        return "a request shorter than KSPROPERTY was not refused";
    }
    // Empty means every check held.
    return "";
}

}  // namespace kv::fuzz
