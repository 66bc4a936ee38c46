// A COM server module loaded as the platform loads one: registration under HKEY_CLASSES_ROOT in
// the store, creation through the store, unload only when the module agrees.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/com/ClassesRoot.h"
#include "platform/com/ComModule.h"
#include "platform/registry/RegistryHost.h"
#include "tests/platform/com_test_classes.h"

namespace {

// Copies each char into a char16_t one by one, so the result is the same text only when the input
// is ASCII.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Builds the key path relative to HKEY_CLASSES_ROOT: CLSID, a backslash, then the GUID text from
// kv::guid::ToString. Registration, lookups and the tests all use this same form.
std::u16string ClassKey(const CLSID& clsid) {
    return u"CLSID\\" + Wide(kv::guid::ToString(clsid));
}

// Gives each test its own store directory, so keys written in one test are never seen by the next,
// and keeps the module loaded for the whole test.
class ComModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place. The string's buffer must therefore be
        // writable, and afterwards it holds the name of the directory that was created.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-com-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        // The store is pointed at the fresh directory before the module is loaded and before any
        // test registers, so every key written in the test lands in that directory.
        kv::registry::SetStoreDirectory(m_directory);
        m_module = LoadLibraryA(KV_TEST_COM_MODULE);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override {
        // The fixture's own load is released first. CoFreeUnusedLibraries then drops any load that
        // COM made for CoCreateInstance. Both happen before the store directory is removed.
        FreeLibrary(m_module);
        CoFreeUnusedLibraries();
        kv::registry::SetStoreDirectory({});
        // The error_code overload of remove_all reports a failed removal through the code instead
        // of throwing inside TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    // Looks up an entry point that takes no arguments by its name. DllRegisterServer and
    // DllUnregisterServer share this signature. A missing export gives E_FAIL instead of a call
    // through a null pointer.
    HRESULT Call(const char* entry) {
        auto* function = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(m_module, entry));
        return function ? function() : E_FAIL;
    }

    std::filesystem::path m_directory;
    HINSTANCE m_module = nullptr;
};

TEST_F(ComModule, RegistrationWritesEachClassWithItsServerAndThreadingModel) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // canonical makes the path absolute and resolves links, which is the form the module must
    // write under InprocServer32. It throws if the module file does not exist.
    const std::string modulePath = std::filesystem::canonical(KV_TEST_COM_MODULE).string();
    struct Case {
        const CLSID* clsid;
        const char16_t* name;
    };
    // Checks both classes in the module's table. Each key's default value is the template name,
    // and InprocServer32 holds the module path with ThreadingModel set to Both.
    for (const Case& c :
         {Case{&CUSTOM_PROPSETID, u"ICustomProperty"}, Case{&CLSID_TestCounter, u"TestCounter"}}) {
        std::u16string value;
        ASSERT_TRUE(kv::com::ReadClassesString(ClassKey(*c.clsid), u"", value));
        EXPECT_EQ(value, c.name);
        ASSERT_TRUE(kv::com::ReadClassesString(ClassKey(*c.clsid) + u"\\InprocServer32", u"", value));
        EXPECT_EQ(value, Wide(modulePath));
        ASSERT_TRUE(
            kv::com::ReadClassesString(ClassKey(*c.clsid) + u"\\InprocServer32", u"ThreadingModel", value));
        EXPECT_EQ(value, u"Both");
    }
    // The keys are in the store's file, where the next process finds them.
    EXPECT_TRUE(std::filesystem::exists(m_directory / "classes.reg"));
}

TEST_F(ComModule, UnregistrationRemovesTheClassKeysDepthFirstAndNothingElse) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // A deeper key an installer might have added, and a class of another server.
    HKEY key = nullptr;
    // RegCreateKeyW creates every missing key along the path, so A and B both come into being in
    // this one call below the registered InprocServer32.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT,
                            (ClassKey(CLSID_TestCounter) + u"\\InprocServer32\\A\\B").c_str(), &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // This CLSID is not in the module's templates, so unregistration must leave its key in place.
    const std::u16string other = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, other.c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // A key with subkeys is not deleted on its own.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey(CLSID_TestCounter).c_str()), ERROR_ACCESS_DENIED);

    // Unregistration succeeds even with the extra subtree below the class key, which the direct
    // RegDeleteKeyW above was refused.
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(kv::com::ClassesKeyExists(ClassKey(CLSID_TestCounter)));
    EXPECT_FALSE(kv::com::ClassesKeyExists(ClassKey(CUSTOM_PROPSETID)));
    EXPECT_TRUE(kv::com::ClassesKeyExists(other));
    // Removing again finds nothing to remove and is no failure.
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
}

TEST_F(ComModule, CreationGoesThroughTheStoreAndTheModuleStaysWhileAnObjectLives) {
    void* object = nullptr;
    // DllRegisterServer has not run yet, so the class key is absent and creation fails before the
    // module is even consulted.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &object),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &object),
              S_OK);
    auto* counter = static_cast<ITestCounter*>(object);
    // LiveObjects counts the module's objects that are alive now, so 1 means this counter is the
    // only one.
    EXPECT_EQ(counter->LiveObjects(), 1);

    auto* canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(m_module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    // S_FALSE here is the answer that keeps CoFreeUnusedLibraries from unloading the module while
    // the counter is in use.
    EXPECT_EQ(canUnload(), S_FALSE);
    CoFreeUnusedLibraries();  // must not unload a module whose object lives
    EXPECT_EQ(counter->LiveObjects(), 1);
    counter->Release();
    // Releasing the last reference brings the count to zero, so the module now agrees to unload.
    EXPECT_EQ(canUnload(), S_OK);

    auto* getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(m_module, "DllGetClassObject"));
    void* factory = nullptr;
    // A class id that is missing from g_Templates is refused, and the output pointer is still set
    // to null.
    EXPECT_EQ(getClassObject(MakeGuid("{DEADBEEF-0000-0000-0000-000000000000}"), IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
}

TEST_F(ComModule, HandlerRefusesToLiveWithoutAnOwner) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // Starts non-null so the test can see that the failed creation clears it.
    void* object = reinterpret_cast<void*>(0x1);
    // The handler class requires an outer object. A plain creation, with nullptr as the outer, is
    // therefore refused by its creator.
    EXPECT_EQ(CoCreateInstance(CUSTOM_PROPSETID, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              VFW_E_NEED_OWNER);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComModule, ServerPathThatCannotBeLoadedIsReportedAsSuch) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyW(HKEY_CLASSES_ROOT, (ClassKey(CLSID_TestCounter) + u"\\InprocServer32").c_str(), &key),
        ERROR_SUCCESS);
    // Only the InprocServer32 default value is written, without registering. The class lookup
    // finds the key, and the server load fails because the file is not there.
    const std::u16string missing = Wide((m_directory / "missing.ax").string());
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                             static_cast<DWORD>((missing.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_DLLNOTFOUND);
}

// Has no fixture, so it makes and removes its own store directory. Value names and key names are
// matched without regard to case: Number, number and NUMBER, then Test and test.
TEST(ClassesRoot, ValuesKeepTheirTypeAndShortBuffersAreRefused) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-com-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    kv::registry::SetStoreDirectory(pattern);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Test\\Values", &key), ERROR_SUCCESS);
    const DWORD number = 0x12345678;
    ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    // A value name that contains a newline is refused.
    EXPECT_EQ(RegSetValueExW(key, u"Bad\nName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_INVALID_PARAMETER);
    DWORD type = 0;
    BYTE small[2];
    DWORD size = sizeof(small);
    // A 2-byte buffer cannot hold the 4-byte DWORD. The read fails, and size is set to the 4 bytes
    // needed.
    EXPECT_EQ(RegQueryValueExW(key, u"number", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    DWORD read = 0;
    size = sizeof(read);
    EXPECT_EQ(RegQueryValueExW(key, u"NUMBER", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    WCHAR name[4];
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_CLASSES_ROOT, u"test", &parent), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyW(parent, 0, name, 4), ERROR_MORE_DATA);  // "Values" needs 7
    WCHAR longer[16];
    EXPECT_EQ(RegEnumKeyW(parent, 0, longer, 16), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(longer), u"Values");
    // Values is the only subkey, so index 1 is past the end.
    EXPECT_EQ(RegEnumKeyW(parent, 1, longer, 16), ERROR_NO_MORE_ITEMS);
    RegCloseKey(parent);
    RegCloseKey(key);
    // A doubled backslash, which is an empty path component, is refused instead of being treated
    // as a single separator.
    EXPECT_EQ(RegOpenKeyW(HKEY_CLASSES_ROOT, u"Test\\\\Values", &key), ERROR_INVALID_PARAMETER);
    kv::registry::SetStoreDirectory({});
    std::filesystem::remove_all(pattern);
}

}  // namespace
