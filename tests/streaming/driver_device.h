// A device context built by hand, without USB or hardware: the device descriptor and settings
// are set directly, and the filter steps of the device start run on it. Filters and pins are then
// opened through the kernel-streaming host, as an application would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/DriverGlobals.h"
#include "driver/streaming/FilterFactories.h"
#include "driver/streaming/InstanceNumbering.h"
#include "driver/streaming/TemplateAdjustments.h"
#include "platform/ks/FilterHost.h"

namespace streaming_test {

struct Identity {
    USHORT vid;
    USHORT pid;
    UCHAR manufacturer = 0;
    UCHAR product = 0;
    USHORT release = 0;
};

class DriverDevice {
  public:
    explicit DriverDevice(const Identity& id) : m_device(std::make_unique<CDevice>()) {
        m_descriptor.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
        m_descriptor.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        m_descriptor.idVendor = id.vid;
        m_descriptor.idProduct = id.pid;
        m_descriptor.bcdDevice = id.release;
        m_descriptor.iManufacturer = id.manufacturer;
        m_descriptor.iProduct = id.product;
        m_device->m_pUsbDeviceDescriptor = &m_descriptor;
        m_device->AnalogVideoDecoderStandardProperty = 1;  // the store's default: NTSC-M
        m_ks.FunctionalDeviceObject = &m_functional;
        m_ks.PhysicalDeviceObject = &m_physical;
        m_ks.Context = m_device.get();
        m_device->m_pKsDevice = &m_ks;
        m_device->m_nMediumId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&m_functional));
    }
    ~DriverDevice() {
        kv::ks::ReleaseDeviceFilters(&m_ks);
        m_device->m_pUsbDeviceDescriptor = nullptr;
    }
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    CDevice& Settings() { return *m_device; }
    KSDEVICE* Ks() { return &m_ks; }

    // The filter steps of the start, in their order: model adjustments (step 3), settings
    // adjustments (step 9), factories (step 11) and the instance counters (step 12).
    NTSTATUS Start(NTSTATUS provisional = STATUS_UNSUCCESSFUL) {
        AdjustPinTemplatesForModel(m_device.get());
        AdjustPinTemplatesForSettings(m_device.get());
        const NTSTATUS status = CreateFilterFactories(m_device.get(), provisional);
        if (NT_SUCCESS(status)) {
            AdvanceFilterInstanceCounters(m_device.get());
        }
        return status;
    }

    std::vector<KSFILTERFACTORY*> Factories() const { return kv::ks::FilterFactories(&m_ks); }
    std::vector<kv::ks::PinlessFilter> Pinless() const { return kv::ks::PinlessFilters(&m_ks); }

    // Opens the filter of factory `index`; closed with the device.
    KSFILTER* Open(size_t index) {
        const auto factories = Factories();
        if (index >= factories.size()) {
            ADD_FAILURE() << "no factory " << index;
            return nullptr;
        }
        KSFILTER* filter = nullptr;
        EXPECT_EQ(kv::ks::CreateFilter(&m_ks, factories[index], &filter), STATUS_SUCCESS);
        return filter;
    }

    // Opens the first filter whose reference GUID names `use` (bytes 13 and 14 of a driver GUID).
    KSFILTER* OpenFirst(USHORT use) {
        const auto factories = Factories();
        for (size_t i = 0; i < factories.size(); ++i) {
            const GUID* reference = factories[i]->FilterDescriptor->ReferenceGuid;
            if (reference != nullptr && reference->Data4[5] == (use >> 8) &&
                reference->Data4[6] == (use & 0xFF)) {
                return Open(i);
            }
        }
        ADD_FAILURE() << "no filter of use " << use;
        return nullptr;
    }

  private:
    USB_DEVICE_DESCRIPTOR m_descriptor{};
    DEVICE_OBJECT m_physical{};
    DEVICE_OBJECT m_functional{};
    KSDEVICE m_ks{};
    std::unique_ptr<CDevice> m_device;
};

// The driver-wide instance state as at load, so each test numbers from 0.
inline void ResetDriverGlobals() {
    g_nNextVideoFilterInstance = 0;
    g_nNextAudioFilterInstance = 0;
    std::fill(std::begin(g_BoardIdTable), std::end(g_BoardIdTable), -1);
    g_OemXCounters = {};
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetDriverGlobals(); }
};

}  // namespace streaming_test
