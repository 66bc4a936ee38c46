// Caller ranges and formats of any size and content through the pins' intersect handlers and
// SetDataFormat, by way of the kernel-streaming host as an application reaches them. The first
// bytes choose the device, pin, operation and settings; the rest is the caller's range or format,
// either raw or laid over one of the pin's own ranges so that deep comparisons are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/DriverGlobals.h"
#include "driver/streaming/FilterFactories.h"
#include "driver/streaming/Negotiation.h"
#include "driver/streaming/TemplateAdjustments.h"
#include "platform/ks/FilterHost.h"

namespace {

// One started device context with every filter open.
struct FuzzDevice {
    USB_DEVICE_DESCRIPTOR descriptor{};
    DEVICE_OBJECT physical{};
    DEVICE_OBJECT functional{};
    KSDEVICE ks{};
    std::unique_ptr<CDevice> device = std::make_unique<CDevice>();
    std::vector<KSFILTER*> filters;

    FuzzDevice(USHORT vid, USHORT pid, ULONG oemY) {
        descriptor.bLength = sizeof(descriptor);
        descriptor.idVendor = vid;
        descriptor.idProduct = pid;
        device->m_pUsbDeviceDescriptor = &descriptor;
        device->CustomCompanyOemYProperty = oemY;
        device->AnalogVideoDecoderStandardProperty = 1;
        ks.FunctionalDeviceObject = &functional;
        ks.PhysicalDeviceObject = &physical;
        ks.Context = device.get();
        device->m_pKsDevice = &ks;
        device->m_nMediumId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&functional));
        AdjustPinTemplatesForModel(device.get());
        AdjustPinTemplatesForSettings(device.get());
        CreateFilterFactories(device.get(), STATUS_SUCCESS);
        AdvanceFilterInstanceCounters(device.get());
        for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(&ks)) {
            KSFILTER* filter = nullptr;
            if (factory->FilterDescriptor->PinDescriptorsCount > 0 &&
                NT_SUCCESS(kv::ks::CreateFilter(&ks, factory, &filter))) {
                filters.push_back(filter);
            }
        }
    }
    ~FuzzDevice() { kv::ks::ReleaseDeviceFilters(&ks); }
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;
};

// VideoInfo, audio and VBI pins; MPEG-2 video ranges; VideoInfo2 ranges of the HD pin array.
std::vector<std::unique_ptr<FuzzDevice>>& Devices() {
    static std::vector<std::unique_ptr<FuzzDevice>> devices = [] {
        std::vector<std::unique_ptr<FuzzDevice>> d;
        d.push_back(std::make_unique<FuzzDevice>(0x7E31, 0xE100, 0));
        d.push_back(std::make_unique<FuzzDevice>(0x7E3D, 0xA04C, 0));
        d.push_back(std::make_unique<FuzzDevice>(0x7E3F, 0x7160, 1));
        return d;
    }();
    return devices;
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_size == 0 ? 0 : (--m_size, *m_data++); }
    ULONG Word() {
        ULONG value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }
    const uint8_t* Rest() const { return m_data; }
    size_t RestSize() const { return m_size; }

  private:
    const uint8_t* m_data;
    size_t m_size;
};

// The caller's bytes in an 8-byte aligned buffer of exactly their length (plus alignment slack
// that is never announced), raw or over one of our ranges.
std::vector<LONGLONG> CallerBytes(Input& in, const KSPIN_DESCRIPTOR& pin, bool overlay, size_t* length) {
    std::vector<uint8_t> bytes;
    if (overlay && pin.DataRangesCount > 0) {
        const KSDATARANGE* ours = pin.DataRanges[in.Byte() % pin.DataRangesCount];
        bytes.assign(reinterpret_cast<const uint8_t*>(ours),
                     reinterpret_cast<const uint8_t*>(ours) + ours->FormatSize);
        const size_t at = in.Byte() % (bytes.size() + 1);
        const size_t n = std::min(in.RestSize(), bytes.size() - at);
        if (n != 0) {
            std::memcpy(bytes.data() + at, in.Rest(), n);
        }
        // The tail of the input may also shorten or lengthen the range.
        if (in.RestSize() > n && (in.Rest()[n] & 1)) {
            bytes.resize(in.Rest()[n] % (bytes.size() + 1));
        }
    } else {
        bytes.assign(in.Rest(), in.Rest() + in.RestSize());
    }
    *length = bytes.size();
    std::vector<LONGLONG> aligned((bytes.size() + 7) / 8 + 1, 0);
    if (!bytes.empty()) {
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
    }
    return aligned;
}

}  // namespace

// The devices and their filters exist before the first input, so that nothing they hold counts
// as the input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Devices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& devices = Devices();
    Input in(data, size);
    FuzzDevice& device = *devices[in.Byte() % devices.size()];
    if (device.filters.empty()) {
        return 0;
    }
    KSFILTER* filter = device.filters[in.Byte() % device.filters.size()];
    const ULONG pinId = in.Byte() % filter->Descriptor->PinDescriptorsCount;
    const uint8_t operation = in.Byte();
    const uint8_t settings = in.Byte();
    CDevice& context = *device.device;
    context.AnalogVideoDecoderStandardProperty = (settings & 1) ? 0x10 : (settings & 2) ? 0x1 : 0;
    context.CustomAnalogVideoInterleavedProperty = settings & 4;
    context.CustomAnalogVideoQueueBufferSizeProperty = (settings >> 3) & 3;
    context.CustomEncoderVideoProfileProperty[0] = settings >> 5;
    context.CustomEncoderVideoLevelProperty[0] = in.Byte();
    const ULONG bufferSize = (operation & 0x80) ? in.Word() % 512 : 4096;

    size_t length = 0;
    const KSPIN_DESCRIPTOR& pin = filter->Descriptor->PinDescriptors[pinId].PinDescriptor;
    std::vector<LONGLONG> caller = CallerBytes(in, pin, (operation & 1) != 0, &length);
    std::vector<LONGLONG> format(4096 / 8 + 1, 0);
    ULONG produced = 0;
    if ((operation & 2) == 0) {
        kv::ks::IntersectPin(filter, pinId, caller.data(), static_cast<ULONG>(length), bufferSize,
                             bufferSize == 0 ? nullptr : format.data(), &produced);
        return 0;
    }
    // As a format: create a pin with it, then change it, stopped or running.
    KSPIN* created = nullptr;
    if (NT_SUCCESS(kv::ks::CreatePin(filter, pinId, caller.data(), static_cast<ULONG>(length), &created))) {
        if ((operation & 4) != 0) {
            created->DeviceState = KSSTATE_RUN;
        }
        kv::ks::SetPinDataFormat(created, caller.data(), static_cast<ULONG>(length));
        created->DeviceState = KSSTATE_STOP;
        kv::ks::ClosePin(created);
    }
    return 0;
}
