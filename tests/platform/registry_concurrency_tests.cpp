// Several writers on one store file: stores of other processes (here: stores loaded before the
// last UnloadAll, which keep their handles) and threads. A save merges into the file as it is now,
// so each writer's changes survive the others' saves.
#include <thread>

#include "tests/platform/registry_test_support.h"

namespace kv::registry::test {
namespace {

using ConcurrencyTest = RegistryTest;

// A handle on a store of its own, as another process would have.
HANDLE OpenAsAnotherProcess(DEVICE_OBJECT& device) {
    UnloadAll();
    HANDLE key = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(&device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    return key;
}

TEST_F(ConcurrencyTest, AStaleSaveDoesNotUndoAnotherWritersChange) {
    WriteDword(u"Known", 1);
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    struct Case {
        const char* label;
        bool readFirst;  // the first writer read the value before the other changed it
        ULONG itsWrite;  // what the first writer then writes
        ULONG expected;  // in the file after both saves
        const char* name;
    };
    const Case cases[] = {
        // A save pass writes back the value it loaded: the other's change stays.
        {"writes back what it read", true, 1, 5, "Known"},
        // A save pass writes its default for a value it read as absent: the other's value stays.
        {"creates what it read as absent", true, 9, 5, "Fresh"},
        // A real change after the read wins over the earlier one (the last writer wins).
        {"changes what it read", true, 7, 7, "Known"},
        // A write without a read (an administrator's set) wins too.
        {"sets without reading", false, 7, 7, "Known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        WriteDword(u"Known", 1);
        ASSERT_EQ(Flush(), STATUS_SUCCESS);
        HANDLE first = OpenAsAnotherProcess(m_device);
        if (c.readFirst) {
            QueryDword(first, name);
        }
        HANDLE other = OpenAsAnotherProcess(m_device);
        ASSERT_EQ(SetDword(other, name, 5), STATUS_SUCCESS);
        ASSERT_EQ(ZwFlushKey(other), STATUS_SUCCESS);
        ASSERT_EQ(SetDword(first, name, c.itsWrite), STATUS_SUCCESS);
        ASSERT_EQ(SetDword(first, u"Mine", 3), STATUS_SUCCESS);
        ASSERT_EQ(ZwFlushKey(first), STATUS_SUCCESS);
        EXPECT_EQ(QueryDword(first, name), c.expected);  // the saving store sees the file's value
        ZwClose(first);
        ZwClose(other);

        Restart();
        EXPECT_EQ(ReadDword(name), c.expected);
        EXPECT_EQ(ReadDword(u"Mine"), 3u);
        WriteDword(name, 0);  // reset for the next case
        ASSERT_EQ(Flush(), STATUS_SUCCESS);
        Restart();
    }
}

TEST_F(ConcurrencyTest, WritersOnThreadsAndStoresKeepEveryValue) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 20;
    for (const bool sharedStore : {false, true}) {
        SCOPED_TRACE(sharedStore ? "one store, several threads" : "one store per thread");
        for (int round = 0; round < kRounds; ++round) {
            std::vector<HANDLE> keys;
            for (int i = 0; i < kWriters; ++i) {
                keys.push_back(sharedStore && i > 0 ? Open() : OpenAsAnotherProcess(m_device));
            }
            std::vector<std::thread> writers;
            for (int i = 0; i < kWriters; ++i) {
                writers.emplace_back([&keys, i, round] {
                    const std::u16string name =
                        u"Writer" + std::u16string(1, static_cast<char16_t>(u'A' + i));
                    EXPECT_EQ(SetDword(keys[i], name, static_cast<ULONG>(round * 100 + i)), STATUS_SUCCESS);
                    EXPECT_EQ(ZwFlushKey(keys[i]), STATUS_SUCCESS);
                });
            }
            for (auto& writer : writers) {
                writer.join();
            }
            for (HANDLE key : keys) {
                ZwClose(key);
            }
            Restart();
            for (int i = 0; i < kWriters; ++i) {
                const std::u16string name = u"Writer" + std::u16string(1, static_cast<char16_t>(u'A' + i));
                EXPECT_EQ(ReadDword(name), static_cast<ULONG>(round * 100 + i)) << "round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace kv::registry::test
