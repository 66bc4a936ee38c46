// A store file with bad lines: each costs its own line only. Every other value is read, the user
// is told once with the line numbers, a copy of the file is kept, and the next save keeps the
// values that were readable.
#include "tests/platform/registry_test_support.h"

namespace kv::registry::test {
namespace {

using namespace std::string_literals;

using DamageTest = RegistryTest;

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kKeyLine =
    R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_7E31&PID_6522\0001\Driver])";
// The three good value lines; the cases below place their damage around these.
const std::string kA = "\"A\"=dword:00000001\n";
const std::string kB = "\"B\"=dword:00000002\n";
const std::string kC = "\"C\"=dword:00000003\n";

// UTF-16LE with the FF FE byte order mark: each unit is written low byte first.
std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

struct DamageCase {
    const char* label;
    std::string file;
    // Only a substring of the message is checked, so the full wording can differ around it.
    std::string told;                 // in the one line the user is told
    std::vector<std::u16string> bad;  // values on the bad lines: absent after the load
};

std::vector<DamageCase> DamageCases() {
    const std::string good = kHeader + kKeyLine + "\n" + kA;
    std::string tenMegabytes = "\"Big\"=hex:";
    tenMegabytes.reserve(10u << 20);
    // "00," is repeated until the text reaches 10 MiB, then "00\n" ends it, making one line of
    // over 10 MiB.
    while (tenMegabytes.size() < (10u << 20)) {
        tenMegabytes += "00,";
    }
    tenMegabytes += "00\n";
    const std::string wrongKey =
        R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_7E31&PID_6522\0001\Drivr])";
    return {
        {"garbage line appended",
         good + kB + kC + "\n" + "garbage \x01 here\n",
         "line 8: unparsable line",
         {}},
        {"truncated last line", good + kB + kC + "\"D\"=dword:000", "line 7: dword value cut short", {u"D"}},
        {"truncated inside a name", good + kB + kC + "\"Lon", "line 7: unterminated quoted text", {}},
        {"binary bytes in one value",
         good + "\"X\"=dword:\x00\xff\xfe\x80\n"s + kB + kC,
         R"(line 5: bad dword value "\x00\xff\xfe\x80")",
         {u"X"}},
        {"binary bytes in one name",
         good + "\"X\x01\"=dword:00000002\n" + kB + kC,
         "line 5: value name with",
         {}},
        {"a 10 MB line", good + tenMegabytes + kB + kC, "line 5: line too long", {u"Big"}},
        {"a value deletion line", good + "\"X\"=-\n" + kB + kC, "line 5: a value deletion line", {u"X"}},
        {"a space before the equals sign",
         good + "\"X\" = dword:\n" + kB + kC,
         "line 5: missing \"=\"",
         {u"X"}},
        {"an empty dword", good + "\"X\"=dword:\n" + kB + kC, "line 5: bad dword value \"\"", {u"X"}},
        {"a wrong section header",
         good + wrongKey + "\n" + kB + kC,
         "line 5: " + wrongKey + " is not a key",
         {}},
        {"a lost header", kKeyLine + "\n" + kA + kB + kC, "line 1: bad header", {}},
        {"UTF-16 with a lone surrogate",
         Utf16LeWithBom(
             u"Windows Registry Editor Version 5.00\r\n\r\n"
             u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7E31&PID_6522\\0001\\Driver]"
             u"\r\n\"A\"=dword:00000001\r\n\"X\xD800\"=dword:00000009\r\n\"B\"=dword:00000002\r\n"
             u"\"C\"=dword:00000003\r\n"),
         "line 5: value name is not well-formed text",
         {}},
    };
}

TEST_F(DamageTest, ABadLineCostsThatLineOnly) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.label);
        Restart();
        std::error_code ignored;
        // Every file in the directory is removed, so a copy from the previous case cannot take the
        // name ".corrupt-1".
        for (const auto& name : FileNames(m_directory)) {
            std::filesystem::remove(m_directory / name, ignored);
        }
        WriteFile(StoreFile(), c.file);

        // Stderr is captured from the first read, which loads the damaged file.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadDword(u"A"), 1u);
        EXPECT_EQ(ReadDword(u"B"), 2u);
        // The UTF-16 case does not contain the UTF-8 bytes of kC, so C is checked only in UTF-8
        // files.
        if (c.file.find(kC) != std::string::npos) {
            EXPECT_EQ(ReadDword(u"C"), 3u);
        }
        for (const auto& name : c.bad) {
            EXPECT_EQ(ReadDword(name), std::nullopt);
        }
        const std::string told = testing::internal::GetCapturedStderr();
        // The first copy of a damaged file is named after the store file with ".corrupt-1"
        // appended.
        const std::filesystem::path copy = StoreFile().string() + ".corrupt-1";
        EXPECT_EQ(LineCount(told), 1u) << told.substr(0, 400);
        EXPECT_NE(told.find(StoreFile().string()), std::string::npos) << told.substr(0, 400);
        EXPECT_NE(told.find(c.told), std::string::npos) << told.substr(0, 400);
        EXPECT_NE(told.find(copy.string()), std::string::npos) << told.substr(0, 400);
        EXPECT_LT(told.size(), 1000u);  // bytes of the file are not echoed at length
        // The copy must equal the damaged file byte for byte.
        EXPECT_TRUE(ReadFile(copy) == c.file);

        // The file was rewritten without the bad lines: the next process is told nothing.
        testing::internal::CaptureStderr();
        // The capture covers this load and the save below, which must both be silent.
        Restart();
        EXPECT_EQ(ReadDword(u"A"), 1u);
        // Under 4096 bytes shows the 10 MB line was not written back.
        EXPECT_LT(std::filesystem::file_size(StoreFile()), 4096u);

        // The next --set keeps every value that was readable.
        WriteDword(u"D", 4);
        EXPECT_EQ(Flush(), STATUS_SUCCESS);
        Restart();
        EXPECT_EQ(ReadDword(u"A"), 1u);
        EXPECT_EQ(ReadDword(u"B"), 2u);
        EXPECT_EQ(ReadDword(u"D"), 4u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_LT(std::filesystem::file_size(StoreFile()), 4096u);
    }
}

TEST_F(DamageTest, ManyBadLinesAreToldInOneBoundedLine) {
    std::string file = kHeader + kKeyLine + "\n" + kA;
    for (int i = 0; i < 5000; ++i) {
        file += "garbage\n";
    }
    file += kB;
    WriteFile(StoreFile(), file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadDword(u"A"), 1u);
    EXPECT_EQ(ReadDword(u"B"), 2u);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(told), 1u);
    EXPECT_NE(told.find("line 5: unparsable line"), std::string::npos) << told;
    EXPECT_NE(told.find("(and 4992 more)"), std::string::npos) << told;
    EXPECT_LT(told.size(), 1000u);
}

TEST_F(DamageTest, AFileDamagedByAnotherWriterAfterTheLoadIsCopiedOnceAndMerged) {
    WriteDword(u"A", 1);
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    // The store loaded the good file before another writer damaged it.
    HANDLE key = Open();  // this store was loaded from the good file
    const std::string damaged = ReadFile(StoreFile()) + "\"B\"=dword:00000002\nnot a value line\n";
    WriteFile(StoreFile(), damaged);

    testing::internal::CaptureStderr();
    // The first save reads the damaged file, reports it and keeps a copy; the second save finds
    // the file rewritten, so the whole capture holds one line.
    EXPECT_EQ(SetDword(key, u"C", 3), STATUS_SUCCESS);
    EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    EXPECT_EQ(SetDword(key, u"C", 4), STATUS_SUCCESS);
    EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(told), 1u) << told;
    EXPECT_NE(told.find("line 7: unparsable line"), std::string::npos) << told;
    EXPECT_EQ(ReadFile(StoreFile().string() + ".corrupt-1"), damaged);

    Restart();
    EXPECT_EQ(ReadDword(u"A"), 1u);
    EXPECT_EQ(ReadDword(u"B"), 2u);
    // B came from the other writer's text and is kept; C holds the later of this store's two
    // writes.
    EXPECT_EQ(ReadDword(u"C"), 4u);
}

TEST_F(DamageTest, CopiesOfDamagedFilesAreNeverReplaced) {
    const std::string first = kHeader + kKeyLine + "\nfirst broken line\n";
    const std::string second = kHeader + kKeyLine + "\nsecond broken line\n";
    // No files are deleted between the passes, so the second damaged file cannot take the first
    // copy's name.
    for (const std::string& content : {first, second}) {
        Restart();
        WriteFile(StoreFile(), content);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadDword(u"V"), std::nullopt);
        testing::internal::GetCapturedStderr();
    }
    // The first copy stays as it was, and the second damaged file goes to the next number.
    EXPECT_EQ(ReadFile(StoreFile().string() + ".corrupt-1"), first);
    EXPECT_EQ(ReadFile(StoreFile().string() + ".corrupt-2"), second);
}

}  // namespace
}  // namespace kv::registry::test
