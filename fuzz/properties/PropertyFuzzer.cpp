// Arbitrary property requests against a started emulated device, through the client calls an
// application makes: the input chooses the set, the item (one of the table's or any number), the
// request flags, the value length and the value bytes. Value buffers are sized exactly, so a
// handler reading or writing past one is caught by the address sanitizer.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/lifecycle/DriverEntry.h"
#include "driver/properties/CustomPropertyTable.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "include/kv3817/CustomPropertySet.h"
#include "platform/kernel/Clock.h"
#include "platform/ks/DeviceHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace {

constexpr size_t kMaxRequests = 16;
constexpr ULONG kMaxValue = 4200;

// The driver loaded and one decoder board started, its video capture filter open.
struct StartedDevice {
    std::shared_ptr<kv::emu::UsbDevice> usb;
    std::shared_ptr<kv::emu::Board> board;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<kv::ks::DeviceHost> host;
    kv::ks::client::KsHandle filter = kv::ks::client::kInvalidKsHandle;

    StartedDevice() {
        kv::clock::SetSpeed(100000.0);
        std::string directory =
            (std::filesystem::temp_directory_path() / "kv3817-property-fuzz-XXXXXX").string();
        if (::mkdtemp(directory.data()) == nullptr) {
            std::abort();
        }
        kv::registry::SetStoreDirectory(directory);
        static DRIVER_OBJECT driverObject{};
        if (DriverEntry(&driverObject, nullptr) != STATUS_SUCCESS) {
            std::abort();
        }
        kv::emu::DeviceConfig config;
        usb = std::make_shared<kv::emu::UsbDevice>(config);
        board = kv::emu::AttachBoard(*usb);
        pdo = kv::usb::CreatePhysicalDeviceObject(std::make_shared<kv::usb::EmulatedBackend>(usb),
                                                  "USB\\VID_7E31&PID_6522\\FUZZ");
        NTSTATUS status = STATUS_SUCCESS;
        host = kv::ks::DeviceHost::Create(pdo, &status);
        if (!NT_SUCCESS(status) || host->Start() != STATUS_SUCCESS) {
            std::abort();
        }
        const auto filters = kv::ks::client::EnumerateFilters(&KSCATEGORY_VIDEO);
        if (filters.empty() || kv::ks::client::OpenFilter(filters.front().Path, &filter) != STATUS_SUCCESS) {
            std::abort();
        }
    }
};

StartedDevice& Device() {
    static StartedDevice device;
    return device;
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_size == 0; }
    uint8_t Byte() { return m_size == 0 ? 0 : (--m_size, *m_data++); }
    ULONG Word() {
        ULONG value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= ULONG{Byte()} << (8 * i);
        }
        return value;
    }
    // Fills `bytes` from the input, zeros once it runs out.
    void Fill(std::vector<uint8_t>& bytes) {
        const size_t taken = std::min(bytes.size(), m_size);
        std::memcpy(bytes.data(), m_data, taken);
        m_data += taken;
        m_size -= taken;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
};

constexpr ULONG kFlags[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT,
                            KSPROPERTY_TYPE_SETSUPPORT, KSPROPERTY_TYPE_RELATIONS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartedDevice& device = Device();
    ULONG count = 0;
    const KSPROPERTY_ITEM* items = CustomPropertyItems(&count);
    Input input(data, size);
    for (size_t request = 0; request < kMaxRequests && !input.Empty(); ++request) {
        const uint8_t shape = input.Byte();
        KSPROPERTY property{};
        property.Set = (shape & 0x80) != 0 ? CUSTOM_PROPSETID_ALTERNATE : CUSTOM_PROPSETID;
        // Mostly items of the table, sometimes any number.
        property.Id = (shape & 0x40) != 0 ? input.Word()
                                          : items[(input.Byte() | (input.Byte() << 8)) % count].PropertyId;
        property.Flags = (shape & 0x20) != 0 ? input.Word() : kFlags[(shape & 0x1F) % std::size(kFlags)];
        const ULONG requestLength = (shape & 0x10) != 0 ? input.Byte() % 48 : sizeof(KSPROPERTY);
        std::vector<uint8_t> requestBytes(std::max<ULONG>(requestLength, sizeof(KSPROPERTY)));
        std::memcpy(requestBytes.data(), &property, sizeof(property));
        std::vector<uint8_t> value((input.Byte() | (input.Byte() << 8)) % kMaxValue);
        input.Fill(value);
        ULONG returned = 0;
        const NTSTATUS status = kv::ks::client::KsSynchronousDeviceControl(
            device.filter, IOCTL_KS_PROPERTY, requestBytes.data(), requestLength,
            value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()), &returned);
        // A success never claims more bytes than the caller's buffer holds.
        if (NT_SUCCESS(status) && returned > value.size()) {
            std::fprintf(stderr, "property fuzz: item %u returned %u of %zu bytes\n", property.Id, returned,
                         value.size());
            std::abort();
        }
    }
    return 0;
}
