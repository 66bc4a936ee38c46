// QELPROP.AX as an application meets it: loaded as a module, registered in the class store, its
// class objects and the interface handler that the filter object of a started emulated device
// aggregates for the custom set.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/com/ClassesRoot.h"
#include "platform/com/KsProxy.h"
#include "platform/ks/client/KsClient.h"
#include "platform/registry/Registry.h"
#include "proppage/ICustomProperty.h"
#include "tests/driver/device_fixture.h"

namespace {

// The property page's class (the window headers and the driver-side KS headers do not mix here).
constexpr CLSID CLSID_CustomPropertyPage = MakeGuid("{15E3F6CE-F3DD-454A-8DEA-E4A380FCCB11}");
constexpr IID IID_IPropertyPage = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");

// Builds the classes-root key "CLSID\" followed by the GUID text from kv::guid::ToString, widened
// one char at a time.
std::u16string ClassKey(const CLSID& clsid) {
    const std::string text = kv::guid::ToString(clsid);
    return u"CLSID\\" + std::u16string(text.begin(), text.end());
}

// Each test gets a fresh registry store in its own temporary directory and a freshly loaded
// module. TearDown undoes both in reverse and then the driver fixture.
class Qelprop : public driver_test::DriverTest {
  protected:
    void SetUp() override {
        // The driver fixture is set up first and torn down last, so the module is loaded and freed
        // while it is in place.
        DriverTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-qelprop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        kv::registry::SetStoreDirectory(m_directory);
        kv::com::ReloadClassesRoot();
        m_module = LoadLibraryA(KV_QELPROP_MODULE);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override {
        FreeLibrary(m_module);
        CoFreeUnusedLibraries();
        kv::registry::SetStoreDirectory({});
        kv::com::ReloadClassesRoot();
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        DriverTest::TearDown();
    }
    // Looks up an export by name and casts it to the given function type. The result is nullptr
    // when the export is absent.
    template <typename Function>
    Function* Entry(const char* name) {
        return reinterpret_cast<Function*>(GetProcAddress(m_module, name));
    }
    // A missing export counts as E_FAIL rather than a crash.
    HRESULT Call(const char* name) {
        auto* function = Entry<HRESULT()>(name);
        return function ? function() : E_FAIL;
    }

    std::filesystem::path m_directory;
    HINSTANCE m_module = nullptr;
};

TEST_F(Qelprop, ClassObjectsAndUnloadFollowTheClassTable) {
    auto* getClassObject = Entry<HRESULT(REFCLSID, REFIID, void**)>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    // Starts from a non-null pointer so the next check proves that a refused class writes nullptr.
    void* object = reinterpret_cast<void*>(1);
    // IID_IClassFactory is passed as the class id. It is not in the module's class table, so the
    // call returns CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(getClassObject(IID_IClassFactory, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(getClassObject(CLSID_CustomPropertyPage, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);

    void* page = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, &page), S_OK);
    // The factory is released first, so only the live page keeps DllCanUnloadNow at S_FALSE.
    // Releasing the page turns it to S_OK.
    factory->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    static_cast<IUnknown*>(page)->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
}

TEST_F(Qelprop, RegistrationWritesBothClassesAndUnregistrationRemovesThem) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    struct Class {
        const CLSID* clsid;
        const char16_t* name;
    };
    // For each class, the key's default value is the class name, InprocServer32 names QELPROP.AX,
    // and ThreadingModel is "Both". After unregistering, neither key exists.
    const Class classes[] = {{&CUSTOM_PROPSETID, u"ICustomProperty"},
                             {&CLSID_CustomPropertyPage, u"CCustomPropertyPage"}};
    for (const auto& c : classes) {
        std::u16string value;
        ASSERT_TRUE(kv::com::ReadClassesString(ClassKey(*c.clsid), u"", value));
        EXPECT_EQ(value, c.name);
        ASSERT_TRUE(kv::com::ReadClassesString(ClassKey(*c.clsid) + u"\\InprocServer32", u"", value));
        EXPECT_NE(value.find(u"QELPROP.AX"), std::u16string::npos);
        ASSERT_TRUE(
            kv::com::ReadClassesString(ClassKey(*c.clsid) + u"\\InprocServer32", u"ThreadingModel", value));
        EXPECT_EQ(value, u"Both");
    }
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    for (const auto& c : classes) {
        EXPECT_FALSE(kv::com::ClassesKeyExists(ClassKey(*c.clsid)));
    }
}

TEST_F(Qelprop, HandlerOnTheFilterObjectCarriesWordsAndRecords) {
    // The device is started before registration and enumeration, so the first enumerated filter is
    // its own.
    driver_test::PluggedDevice device(driver_test::Model(0x7E31, 0x6522));
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    const auto filters = kv::ks::client::EnumerateFilters();
    ASSERT_FALSE(filters.empty());
    IUnknown* filter = nullptr;
    ASSERT_EQ(kv::com::CreateKsFilterObject(filters.front().Path, {CUSTOM_PROPSETID}, &filter), S_OK);
    void* interface = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ICustomProperty, &interface), S_OK);
    auto* property = static_cast<ICustomProperty*>(interface);

    ULONG version = 0;
    // Reading the driver version gives 0x1100CA00.
    EXPECT_EQ(property->AccessProperty(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, &version, FALSE), S_OK);
    EXPECT_EQ(version, 0x1100CA00u);
    // A sentinel value, so a failed read is shown to leave the caller's word untouched.
    ULONG untouched = 0x5A5A5A5A;
    EXPECT_TRUE(
        FAILED(property->AccessProperty(KSPROPERTY_CUSTOM_SET_ENCODER_VIDEO_KEY_FRAME, &untouched, FALSE)));
    EXPECT_EQ(untouched, 0x5A5A5A5Au);

    // A timing row for table 1, entry 2. Every access to it passes 26 as the buffer length.
    CUSTOM_TIMING_RECORD entry = {1, 2, 1280, 720, 110, 5, 40, 5, 1650, 750, 1, 1, 60};
    ASSERT_EQ(property->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &entry, 26, TRUE),
              S_OK);
    CUSTOM_TIMING_RECORD select{};
    // A second write with the top bit set on Table and Entry, 0x8001 and 0x8002 with low bits 1
    // and 2. The read that follows returns, byte for byte, the row first written at table 1, entry
    // 2.
    select.Table = static_cast<SHORT>(0x8001);
    select.Entry = static_cast<SHORT>(0x8002);
    ASSERT_EQ(
        property->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &select, 26, TRUE),
        S_OK);
    CUSTOM_TIMING_RECORD read{};
    ASSERT_EQ(property->AccessPropertyBuffer(KSPROPERTY_CUSTOM_SET_CUSTOMIZED_TIMING_TABLE, &read, 26, FALSE),
              S_OK);
    EXPECT_EQ(std::memcmp(&read, &entry, sizeof(entry)), 0);

    property->Release();
    filter->Release();
    // The device is stopped before it is removed.
    device.host->Stop();
    device.host->Remove();
}

}  // namespace
