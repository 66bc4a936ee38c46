// The filter object over a started emulated device: the handler registered for the custom set is
// aggregated into it and its requests reach the real driver through the client property path.
#include <cstring>

#include "include/kv3817/CustomPropertyNames.h"
#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/ks/client/KsClient.h"
#include "tests/driver/device_fixture.h"
#include "tests/platform/com_test_classes.h"

namespace {

using driver_test::DriverTest;
using driver_test::Model;
using driver_test::PluggedDevice;

// Builds on DriverTest for the emulated device. It also loads the test module, so the handler
// class can be registered from it and created out of it.
class FilterObject : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_module = LoadLibraryA(KV_TEST_COM_MODULE);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override {
        FreeLibrary(m_module);
        CoFreeUnusedLibraries();
        DriverTest::TearDown();
    }
    void Register() {
        auto* registerServer =
            reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(m_module, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
    }
    // The first filter of the device that offers the custom set's handler (the first filter when
    // none does), as a filter object.
    IUnknown* OpenFilter() {
        IUnknown* first = nullptr;
        for (const auto& found : kv::ks::client::EnumerateFilters()) {
            IUnknown* filter = nullptr;
            // The list of set ids tells the filter object which registered handlers to aggregate.
            // Here that is only the class registered under CUSTOM_PROPSETID.
            EXPECT_EQ(kv::com::CreateKsFilterObject(found.Path, {CUSTOM_PROPSETID}, &filter), S_OK);
            if (!filter) {
                continue;
            }
            void* handler = nullptr;
            // Reaching ITestCustomProperty means the handler was aggregated. The probe reference
            // is released at once, and any fallback filter held so far is dropped.
            if (SUCCEEDED(filter->QueryInterface(IID_ITestCustomProperty, &handler))) {
                static_cast<IUnknown*>(handler)->Release();
                if (first) {
                    first->Release();
                }
                return filter;
            }
            // At most one fallback filter stays referenced; every later one without the handler is
            // released straight away.
            if (first) {
                filter->Release();
            } else {
                first = filter;
            }
        }
        EXPECT_NE(first, nullptr);
        return first;
    }
    // Returns a referenced interface, which the caller must release, or null after a failed check.
    static ITestCustomProperty* Handler(IUnknown* filter) {
        void* handler = nullptr;
        EXPECT_EQ(filter->QueryInterface(IID_ITestCustomProperty, &handler), S_OK);
        return static_cast<ITestCustomProperty*>(handler);
    }

    HINSTANCE m_module = nullptr;
};

TEST_F(FilterObject, HandlerReachedThroughQueryInterfaceReadsTheDriverVersion) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    // The device must be started before EnumerateFilters can list its filters.
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    Register();
    IUnknown* filter = OpenFilter();
    ASSERT_NE(filter, nullptr);
    void* ksObject = nullptr;
    // IKsObject gives the kernel handle that the aggregated handler sends its property requests
    // to.
    ASSERT_EQ(filter->QueryInterface(IID_IKsObject, &ksObject), S_OK);
    EXPECT_NE(static_cast<IKsObject*>(ksObject)->KsGetObjectHandle(), nullptr);
    static_cast<IKsObject*>(ksObject)->Release();

    ITestCustomProperty* handler = Handler(filter);
    ASSERT_NE(handler, nullptr);
    ULONG version = 0;
    // AccessProperty is a get of ULONG size, sent through IOCTL_KS_PROPERTY to the driver.
    EXPECT_EQ(handler->AccessProperty(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, &version, FALSE), S_OK);
    EXPECT_EQ(version, 0x1100CA00u);

    // An item with no get handler fails and leaves the value as it was.
    ULONG untouched = 0xA5A5A5A5;
    // The sentinel value shows that a failed get writes nothing into the caller's value.
    EXPECT_TRUE(FAILED(handler->AccessProperty(KSPROPERTY_CUSTOM_SET_RESERVED_259, &untouched, FALSE)));
    EXPECT_EQ(untouched, 0xA5A5A5A5u);
    handler->Release();
    filter->Release();
}

TEST_F(FilterObject, TimingRecordMovesWholeBothWays) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    Register();
    IUnknown* filter = OpenFilter();
    ASSERT_NE(filter, nullptr);
    ITestCustomProperty* handler = Handler(filter);
    ASSERT_NE(handler, nullptr);
    CUSTOM_TIMING_RECORD written{0, 3, 1280, 720, 110, 5, 40, 5, 1650, 750, 1, 1, 60};
    // The set carries the whole record, sizeof(CUSTOM_TIMING_RECORD) bytes, to the driver.
    ASSERT_EQ(handler->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &written,
                                            sizeof(written), TRUE),
              S_OK);
    CUSTOM_TIMING_RECORD select{};  // only selects the entry a get returns
    select.Table = static_cast<std::int16_t>(0x8000);
    select.Entry = static_cast<std::int16_t>(0x8003);
    ASSERT_EQ(handler->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &select,
                                            sizeof(select), TRUE),
              S_OK);
    CUSTOM_TIMING_RECORD read;
    // Filling the record with 0xEE means a get that wrote only part of it would not compare equal.
    std::memset(&read, 0xEE, sizeof(read));
    ASSERT_EQ(handler->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &read,
                                            sizeof(read), FALSE),
              S_OK);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof(read)), 0);
    handler->Release();
    filter->Release();
}

TEST_F(FilterObject, WithoutARegisteredHandlerTheFilterOffersOnlyItsOwnInterfaces) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    // Register is not called, so the store holds no class for CUSTOM_PROPSETID and OpenFilter
    // returns the first filter it finds.
    IUnknown* filter = OpenFilter();
    ASSERT_NE(filter, nullptr);
    void* handler = reinterpret_cast<void*>(0x1);
    // Starts at 0x1 so the refusal is also seen to clear the output pointer.
    EXPECT_EQ(filter->QueryInterface(IID_ITestCustomProperty, &handler), E_NOINTERFACE);
    EXPECT_EQ(handler, nullptr);
    filter->Release();
}

}  // namespace
