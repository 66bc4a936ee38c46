// Saving: atomic replacement of the store file, failures that keep the old file, directories,
// file names from untrusted instance ids, and writers on several threads.
#include <cstdlib>
#include <thread>

#include "tests/platform/registry_test_support.h"

namespace kv::registry::test {
namespace {

using DurabilityTest = RegistryTest;

// Widens each byte into one UTF-16 unit, so it gives the intended name only for ASCII text such as
// the "W3V17" names the writer threads build.
std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Sets or unsets an environment variable for the scope of a test.
class ScopedEnvironment {
  public:
    // Saves the current value before changing it, so the destructor can put it back. A null value
    // unsets the variable, which is how tests make HOME or XDG_CONFIG_HOME absent.
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the value seen at construction, or unsets the variable if there was none then.
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // Holds the caller's pointer, not a copy, so the name must outlive the object; every caller
    // here passes a string literal.
    const char* m_name;
    // Empty when the variable was unset at construction.
    std::optional<std::string> m_old;
};

TEST_F(DurabilityTest, FailedWriteLeavesTheOldFileAndKeepsTheChanges) {
    WriteDword(u"V", 1);
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    const std::string old = ReadFile(StoreFile());
    WriteDword(u"V", 2);
    // The next file write is made to fail, so the save of V=2 fails while V=1 is already on disk.
    faults::FailNextFileWrite();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Flush(), STATUS_REGISTRY_IO_FAILED);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(told), 1u) << told;
    EXPECT_NE(told.find(StoreFile().string()), std::string::npos) << told;
    EXPECT_EQ(ReadFile(StoreFile()), old);
    // Only the store file and its lock remain, so the failed save left no temporary file behind.
    EXPECT_EQ(FileNames(m_directory), StoreFileAndLock());

    EXPECT_EQ(Flush(), STATUS_SUCCESS);  // the change was kept for the next save
    // Restart reloads from disk, so reading 2 proves the retried save wrote the kept change.
    Restart();
    EXPECT_EQ(ReadDword(u"V"), 2u);
}

TEST_F(DurabilityTest, CrashBeforeTheRenameLeavesTheOldFileAndTheNextLoadCleansUp) {
    WriteDword(u"V", 1);
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    const std::string old = ReadFile(StoreFile());
    WriteDword(u"V", 2);
    // The next save stops after writing its temporary file and before renaming it over the store
    // file.
    faults::CrashNextFlushBeforeRename();
    testing::internal::CaptureStderr();
    EXPECT_NE(Flush(), STATUS_SUCCESS);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(ReadFile(StoreFile()), old);
    std::vector<std::string> names = FileNames(m_directory);
    // Keeps only names containing ".tmp-"; the interrupted save must have left exactly one such
    // file.
    std::erase_if(names, [](const std::string& name) { return name.find(".tmp-") == std::string::npos; });
    ASSERT_EQ(names.size(), 1u);
    const std::string temporary = names[0];
    EXPECT_TRUE(temporary.starts_with(StoreFile().filename().string() + ".tmp-")) << temporary;
    // The temporary already holds the new value, so the stop came after writing it and before the
    // rename.
    EXPECT_NE(ReadFile(m_directory / temporary).find("\"V\"=dword:00000002\n"), std::string::npos);

    Restart();  // the process that crashed is gone with its unsaved change
    EXPECT_EQ(ReadDword(u"V"), 1u);
    // The load removed the leftover temporary file.
    EXPECT_EQ(FileNames(m_directory), StoreFileAndLock());
}

TEST_F(DurabilityTest, MissingDirectoryIsCreatedByTheSave) {
    // Points the store two directory levels below anything that exists; Restart drops loaded
    // stores so the next open uses this directory.
    SetStoreDirectory(m_directory / "a" / "b" / "kv3817");
    Restart();
    WriteDword(u"V", 3);
    EXPECT_EQ(Flush(), STATUS_SUCCESS);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(m_directory / "a" / "b" / "kv3817" / StoreFile().filename()));
}

TEST_F(DurabilityTest, AStoreThatCannotBeSavedIsReportedOnceWithStatusAndPath) {
    struct Case {
        const char* label;
        std::filesystem::path directory;
        void (*prepare)(const std::filesystem::path& directory, const std::filesystem::path& storeFile);
        std::string cause;  // the path the message must name besides the store file
    };
    // Each case makes the store directory or its lock file unusable before anything is saved.
    const Case cases[] = {
        {"a file where the directory should be", m_directory / "blocker" / "kv3817",
         [](const std::filesystem::path& directory, const std::filesystem::path&) {
             // A regular file named "blocker" stands where the parent of the store directory must
             // be created, so creating the directory fails.
             WriteFile(directory.parent_path(), "a file where the directory should be");
         },
         (m_directory / "blocker" / "kv3817").string()},
        {"a directory where the lock file should be", m_directory / "locked",
         [](const std::filesystem::path&, const std::filesystem::path& storeFile) {
             // A directory in the lock file's place keeps the lock file from being opened.
             std::filesystem::create_directories(storeFile.string() + ".lock");
         },
         ".reg.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetStoreDirectory(c.directory);
        Restart();
        c.prepare(c.directory, StoreFile());
        // Captures stderr across all three failing saves, so the messages they print can be
        // counted.
        testing::internal::CaptureStderr();
        WriteDword(u"V", 1);
        EXPECT_EQ(Flush(), STATUS_REGISTRY_IO_FAILED);
        WriteDword(u"V", 2);
        EXPECT_EQ(Flush(), STATUS_REGISTRY_IO_FAILED);
        EXPECT_EQ(FlushAll(), STATUS_REGISTRY_IO_FAILED);
        const std::string told = testing::internal::GetCapturedStderr();
        const std::string error = StoreError(kInstanceId);
        // The three failed saves print one line between them.
        EXPECT_EQ(LineCount(told), 1u) << told;
        // Both the printed line and the error recorded for the store must name the store file, the
        // cause and the status.
        for (const std::string& text : {told, error}) {
            EXPECT_NE(text.find("cannot save settings to " + StoreFile().string()), std::string::npos)
                << text;
            EXPECT_NE(text.find(c.cause), std::string::npos) << text;
            EXPECT_NE(text.find("STATUS_REGISTRY_IO_FAILED"), std::string::npos) << text;
        }
        EXPECT_EQ(ReadDword(u"V"), 2u);  // kept in memory
    }
    // In a usable directory again, a successful save leaves no error recorded for the store.
    SetStoreDirectory(m_directory);
    Restart();
    WriteDword(u"V", 3);
    EXPECT_EQ(Flush(), STATUS_SUCCESS);
    EXPECT_EQ(StoreError(kInstanceId), "");
}

TEST_F(DurabilityTest, AStoreFileThatIsALinkIsSavedThroughTheLink) {
    const std::filesystem::path elsewhere = m_directory / "elsewhere";
    struct Case {
        const char* label;
        std::filesystem::path link;    // what the store file links to
        std::filesystem::path target;  // the file that must hold the values
        bool targetExists;
    };
    // A relative link resolves against the store file's directory, so "elsewhere/b.reg" reaches
    // the same directory as the absolute cases.
    const Case cases[] = {
        {"absolute link", elsewhere / "a.reg", elsewhere / "a.reg", true},
        {"relative link", std::filesystem::path("elsewhere") / "b.reg", elsewhere / "b.reg", true},
        {"link to a file not made yet", elsewhere / "c.reg", elsewhere / "c.reg", false},
        {"link to a link", elsewhere / "d-link.reg", elsewhere / "d.reg", true},
    };
    std::filesystem::create_directories(elsewhere);
    // d-link.reg points at d.reg by a relative name, so the last case follows two links before
    // reaching the file.
    std::filesystem::create_symlink("d.reg", elsewhere / "d-link.reg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the previous case's link itself, not the file it points to.
        std::filesystem::remove(StoreFile());
        if (c.targetExists) {
            WriteFile(
                c.target,
                "Windows Registry Editor Version 5.00\n\n"
                R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_7E31&PID_6522\0001\Driver])"
                "\n\"Old\"=dword:00000001\n\n");
        }
        // The link's text is c.link exactly as given, which the check after the save compares
        // against.
        std::filesystem::create_symlink(c.link, StoreFile());
        Restart();
        WriteDword(u"V", 5);
        ASSERT_EQ(Flush(), STATUS_SUCCESS);

        // The save replaced the target's contents and left the link in place, pointing where it
        // did.
        EXPECT_TRUE(std::filesystem::is_symlink(StoreFile()));
        EXPECT_EQ(std::filesystem::read_symlink(StoreFile()), c.link);
        EXPECT_NE(ReadFile(c.target).find("\"V\"=dword:00000005\n"), std::string::npos) << ReadFile(c.target);
        Restart();
        EXPECT_EQ(ReadDword(u"V"), 5u);
        // Old survives only when the target held it before the save; the dangling-link case starts
        // with no values.
        EXPECT_EQ(ReadDword(u"Old"), c.targetExists ? std::optional<ULONG>(1) : std::nullopt);
        // The save left no temporary file beside the target.
        for (const auto& name : FileNames(elsewhere)) {
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        }
    }
}

TEST_F(DurabilityTest, WithoutAnyDirectoryValuesLiveInMemory) {
    ScopedEnvironment noConfigHome("XDG_CONFIG_HOME", nullptr);
    ScopedEnvironment noHome("HOME", nullptr);
    // An empty directory asks for the default, and with both variables unset the default is empty,
    // so there is nowhere to save.
    SetStoreDirectory({});
    Restart();
    testing::internal::CaptureStderr();
    WriteDword(u"V", 1);
    EXPECT_EQ(ReadDword(u"V"), 1u);
    // With no directory the save fails and prints a single line saying the values are kept in
    // memory only.
    EXPECT_EQ(Flush(), STATUS_REGISTRY_IO_FAILED);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(told), 1u) << told;
    EXPECT_NE(told.find("in memory only"), std::string::npos) << told;
}

TEST_F(DurabilityTest, DefaultDirectoryFollowsXdgConfigHomeThenHome) {
    struct Case {
        const char* configHome;
        const char* home;
        std::filesystem::path expected;
    };
    // An absolute XDG_CONFIG_HOME is used as is; a relative one is ignored like an unset one,
    // falling back to HOME/.config; with neither variable set the path is empty.
    const Case cases[] = {
        {"/x/config", "/home/u", "/x/config/kv3817"},
        {"relative/config", "/home/u", "/home/u/.config/kv3817"},
        {nullptr, "/home/u", "/home/u/.config/kv3817"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        ScopedEnvironment home("HOME", c.home);
        // The default is worked out from the variables set just above.
        SetStoreDirectory({});
        EXPECT_EQ(StoreDirectory(), c.expected);
        // Puts the fixture's directory back before the ScopedEnvironment objects restore the
        // variables at the end of the loop body.
        SetStoreDirectory(m_directory);
        EXPECT_EQ(StoreDirectory(), m_directory);
    }
}

TEST_F(DurabilityTest, InstanceIdsCannotLeaveTheDirectoryNorShareAFile) {
    struct Case {
        std::string instanceId;
        std::string fileName;
    };
    // "/" becomes %2F, "\" becomes "#", a literal "#" or "%" is percent-encoded, as are control
    // and non-ASCII bytes and a leading dot. So "../../escape" gives "%2E.%2F..%2Fescape.reg", a
    // single name in the directory, and "A#B" ("A%23B") never meets "A\B" ("A#B").
    const Case cases[] = {
        {"../../escape", "%2E.%2F..%2Fescape.reg"},
        {"..", "%2E..reg"},
        {"A/B", "A%2FB.reg"},
        {"USB\\..\\..\\x", "USB#..#..#x.reg"},
        {"a\nb\x01", "a%0Ab%01.reg"},
        {"\xC3\xA9", "%C3%A9.reg"},
        {"100%#", "100%25%23.reg"},
        {"USB\\A_B", "USB#A_B.reg"},
        {"USB_A\\B", "USB_A#B.reg"},
        {"A#B", "A%23B.reg"},
        {"A\\B", "A#B.reg"},
    };
    std::vector<std::string> expectedNames;
    ULONG index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        // Checks the name mapping alone; the steps below then save a real file for each id.
        EXPECT_EQ(StoreFilePath(c.instanceId), m_directory / c.fileName);
        DEVICE_OBJECT device{};
        device.InstanceId = c.instanceId;
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                  STATUS_SUCCESS);
        // Each id gets a different Index, so the reload shows that every id reads its own file.
        EXPECT_EQ(SetDword(key, u"Index", ++index), STATUS_SUCCESS);
        EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        expectedNames.push_back(c.fileName);
        expectedNames.push_back(c.fileName + ".lock");
    }
    // Every id produced exactly its own file and lock, and nothing else.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(FileNames(m_directory), expectedNames);
    // Nothing was written in the parent of the store directory.
    EXPECT_FALSE(std::filesystem::exists(m_directory.parent_path() / "escape"));

    // After a restart each id reads back its own Index from its own file.
    Restart();
    index = 0;
    for (const Case& c : cases) {
        DEVICE_OBJECT device{};
        device.InstanceId = c.instanceId;
        HANDLE key = nullptr;
        ASSERT_EQ(IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                  STATUS_SUCCESS);
        EXPECT_EQ(QueryDword(key, u"Index"), ++index) << c.fileName;
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    }
}

TEST_F(DurabilityTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 6;
    constexpr int kValuesEach = 250;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([this, writer] {
            for (int i = 0; i < kValuesEach; ++i) {
                WriteDword(U16("W" + std::to_string(writer) + "V" + std::to_string(i)),
                           static_cast<ULONG>(writer * 1000 + i));
                // Flushes after writes 50, 100, 150, 200 and 250, so each writer saves five times
                // while the others keep writing.
                if (i % 50 == 49) {
                    EXPECT_EQ(Flush(), STATUS_SUCCESS);
                }
            }
        });
    }
    threads.emplace_back([this] {
        for (int i = 0; i < kValuesEach; ++i) {
            const auto value = ReadDword(U16("W0V" + std::to_string(i)));
            // Writer 0 writes 0*1000+i, which is i; the reader may find a value not written yet,
            // but never a different number.
            EXPECT_TRUE(!value || *value == static_cast<ULONG>(i));
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Restart drops values held only in memory, so everything is saved first.
    EXPECT_EQ(FlushAll(), STATUS_SUCCESS);
    Restart();
    HANDLE key = Open();
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValuesEach; ++i) {
            ASSERT_EQ(QueryDword(key, U16("W" + std::to_string(writer) + "V" + std::to_string(i))),
                      static_cast<ULONG>(writer * 1000 + i));
        }
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// The driver opens and closes the key around each of its thousands of writes; only the flush
// reaches the disk.
TEST_F(DurabilityTest, SaveOfThousandsOfValuesIsOneFileWrite) {
    const std::uint64_t before = faults::CompletedFileWrites();
    for (int pass = 0; pass < 2; ++pass) {
        // Each WriteDword opens, sets and closes the key; the count checked below shows these 3000
        // calls wrote no file.
        for (ULONG i = 0; i < 3000; ++i) {
            WriteDword(U16("CustomValue" + std::to_string(i)), i);
        }
        EXPECT_EQ(Flush(), STATUS_SUCCESS);
    }
    // The second pass wrote the same values: nothing to save.
    EXPECT_EQ(faults::CompletedFileWrites() - before, 1u);
    Restart();
    EXPECT_EQ(ReadDword(u"CustomValue2999"), 2999u);
}

TEST_F(DurabilityTest, FlushAllWritesEveryStoreWithChanges) {
    DEVICE_OBJECT other{};
    other.InstanceId = "USB\\VID_7E31&PID_6522\\0002";
    HANDLE otherKey = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(&other, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &otherKey),
              STATUS_SUCCESS);
    ASSERT_EQ(SetDword(otherKey, u"V", 2), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(otherKey), STATUS_SUCCESS);
    WriteDword(u"V", 1);
    // Two stores have changes: the other device's V=2 and the fixture's V=1.
    const std::uint64_t before = faults::CompletedFileWrites();
    EXPECT_EQ(FlushAll(), STATUS_SUCCESS);
    EXPECT_EQ(FlushAll(), STATUS_SUCCESS);
    // The first FlushAll writes the two changed stores; the second has nothing new to write.
    EXPECT_EQ(faults::CompletedFileWrites() - before, 2u);
    EXPECT_TRUE(std::filesystem::exists(StoreFile()));
    EXPECT_TRUE(std::filesystem::exists(StoreFilePath(other.InstanceId)));
}

}  // namespace
}  // namespace kv::registry::test
