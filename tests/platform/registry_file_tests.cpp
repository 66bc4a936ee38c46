// The store file: its text, what it reads, and what happens to a file it cannot use.
#include "tests/platform/registry_test_support.h"

namespace kv::registry::test {
namespace {

using FileTest = RegistryTest;

// Section line for the fixture's instance id: the Enum path, then the id, then \Driver.
const std::string kKeyLine =
    R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_7E31&PID_6522\0001\Driver])";
// Header line of the format, then a blank line.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// Sets raw bytes of any type, so tests can store data no DWORD setter would, such as a two-byte
// REG_DWORD.
NTSTATUS SetValue(HANDLE key, std::u16string_view name, ULONG type, const std::vector<UCHAR>& data) {
    const UNICODE_STRING unicodeName = Name(name);
    return ZwSetValueKey(key, &unicodeName, 0, type, data.data(), static_cast<ULONG>(data.size()));
}

// Type and data of a value, through the partial information class.
std::optional<std::pair<ULONG, std::vector<UCHAR>>> GetValue(HANDLE key, std::u16string_view name) {
    const UNICODE_STRING unicodeName = Name(name);
    // The first call, without a buffer, must report STATUS_BUFFER_TOO_SMALL and the size it needs;
    // any other status, such as for a missing value, gives nullopt.
    ULONG needed = 0;
    if (ZwQueryValueKey(key, &unicodeName, KeyValuePartialInformation, nullptr, 0, &needed) !=
        STATUS_BUFFER_TOO_SMALL) {
        return std::nullopt;
    }
    std::vector<UCHAR> buffer(needed);
    if (ZwQueryValueKey(key, &unicodeName, KeyValuePartialInformation, buffer.data(), needed, &needed) !=
        STATUS_SUCCESS) {
        return std::nullopt;
    }
    ULONG type = 0;
    // Copies through offsetof because the byte vector gives no alignment for the structure.
    std::memcpy(&type, buffer.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), sizeof type);
    const std::size_t dataStart = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The data runs from the Data offset to the end of the buffer, so its length follows from the
    // size the first call reported.
    return std::make_pair(type, std::vector<UCHAR>(buffer.begin() + dataStart, buffer.end()));
}

TEST_F(FileTest, WritesTheExportFormatInInsertionOrder) {
    HANDLE key = Open();
    ASSERT_EQ(SetDword(key, u"B", 1), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(key, u"A", 0xDEADBEEF), STATUS_SUCCESS);
    ASSERT_EQ(SetValue(key, u"Blob", REG_BINARY, {0x00, 0x01, 0xFE}), STATUS_SUCCESS);
    ASSERT_EQ(SetValue(key, u"Text", REG_SZ, {'A', 0, 0, 0}), STATUS_SUCCESS);
    // A REG_DWORD of two bytes cannot be written as dword:, so it is saved as hex(4) bytes.
    ASSERT_EQ(SetValue(key, u"Short", REG_DWORD, {1, 2}), STATUS_SUCCESS);
    // The empty name is written as @.
    ASSERT_EQ(SetDword(key, u"", 7), STATUS_SUCCESS);
    // Written first, B keeps the first line even after this later rewrite.
    ASSERT_EQ(SetDword(key, u"B", 2), STATUS_SUCCESS);  // a rewrite keeps the value's place
    ASSERT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The backslashes of the instance id became "#" in the file name.
    EXPECT_EQ(StoreFile(), m_directory / "USB#VID_7E31&PID_6522#0001.reg");
    EXPECT_EQ(ReadFile(StoreFile()), kHeader + kKeyLine + "\n" +
                                         "\"B\"=dword:00000002\n"
                                         "\"A\"=dword:deadbeef\n"
                                         "\"Blob\"=hex:00,01,fe\n"
                                         "\"Text\"=hex(1):41,00,00,00\n"
                                         "\"Short\"=hex(4):01,02\n"
                                         "@=dword:00000007\n"
                                         "\n");
}

TEST_F(FileTest, EveryValueFormSurvivesARestart) {
    struct Case {
        std::u16string name;
        ULONG type;
        std::vector<UCHAR> data;
    };
    // 300 bytes print as about 900 characters of hex, so this value must wrap over many lines.
    std::vector<UCHAR> longData(300);
    for (std::size_t i = 0; i < longData.size(); ++i) {
        longData[i] = static_cast<UCHAR>(i * 7);
    }
    const Case cases[] = {
        {u"Dword", REG_DWORD, {1, 2, 3, 4}},
        {u"Empty", REG_BINARY, {}},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Long", REG_BINARY, longData},
        {u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {u"OddType", 0x12345678, {0xFF}},
        {u"Gr\u00FC\u00DFe \u0391\u0392", REG_DWORD, {9, 9, 9, 9}},
        {u"a\xD83D\xDE00", REG_DWORD, {1, 0, 0, 0}},
    };
    HANDLE key = Open();
    for (const Case& c : cases) {
        ASSERT_EQ(SetValue(key, c.name, c.type, c.data), STATUS_SUCCESS);
    }
    ASSERT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    Restart();
    key = Open();
    for (const Case& c : cases) {
        // Type and data must match exactly, so the empty REG_BINARY reads back as an empty vector,
        // not as absent.
        EXPECT_EQ(GetValue(key, c.name), std::make_pair(c.type, c.data));
    }
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    std::istringstream lines(ReadFile(StoreFile()));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[")) {  // data lines are wrapped, the key line is what it is
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}

TEST_F(FileTest, NamesAreEscapedAndRoundTrip) {
    struct Case {
        std::u16string name;
        std::string line;
    };
    const Case cases[] = {
        {u"CustomEncoderVideoGopProperty\\", R"("CustomEncoderVideoGopProperty\\"=dword:0000001b)"},
        {u"a\"b", R"("a\"b"=dword:0000001b)"},
        {u"\\\\", R"("\\\\"=dword:0000001b)"},
        {u"x\\\"", R"("x\\\""=dword:0000001b)"},
        {u"[\\]^_`", R"("[\\]^_`"=dword:0000001b)"},
    };
    for (const Case& c : cases) {
        WriteDword(c.name, 27);
    }
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    const std::string text = ReadFile(StoreFile());
    Restart();
    for (const Case& c : cases) {
        // The newlines on both sides make the match cover a whole line; e.g. the name x\" must be
        // written as "x\\\"".
        EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << text;
        EXPECT_EQ(ReadDword(c.name), 27u) << c.line;
    }
}

// Puts the FF FE byte-order mark first, then each ASCII character followed by a zero byte, which
// is UTF-16LE for ASCII text only.
std::string Utf16LeWithBom(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST_F(FileTest, ReadsWhatOtherWritersOfTheFormatProduce) {
    struct Case {
        const char* label;
        std::string file;
        ULONG type;
        std::vector<UCHAR> data;
    };
    const std::string crlf =
        "Windows Registry Editor Version 5.00\r\n\r\n" + kKeyLine + "\r\n\"V\"=dword:0000002a\r\n\r\n";
    const Case cases[] = {
        {"CRLF line ends", crlf, REG_DWORD, {42, 0, 0, 0}},
        {"UTF-16LE with byte-order mark", Utf16LeWithBom(crlf), REG_DWORD, {42, 0, 0, 0}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF" + kHeader + kKeyLine + "\n\"V\"=dword:1\n",
         REG_DWORD,
         {1, 0, 0, 0}},
        {"comments, short and upper-case digits",
         kHeader + "; saved by hand\n" + kKeyLine + "\n\"V\"=dword:FF\n",
         REG_DWORD,
         {0xFF, 0, 0, 0}},
        {"continued data line",
         kHeader + kKeyLine + "\n\"V\"=hex:01,02,\\\n  03,04\n",
         REG_BINARY,
         {1, 2, 3, 4}},
        {"string value", kHeader + kKeyLine + "\n\"V\"=\"a\\\"b\"\n", REG_SZ, {'a', 0, '"', 0, 'b', 0, 0, 0}},
        {"key line in another case",
         kHeader + "[hkey_local_machine\\system\\currentcontrolset\\enum\\usb\\"
                   "vid_7e31&pid_6522\\0001\\driver]\n\"V\"=hex(b):01\n",
         REG_QWORD,
         {1}},
        {"last of two writes wins",
         kHeader + kKeyLine + "\n\"V\"=dword:1\n\"v\"=dword:2\n",
         REG_DWORD,
         {2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Restart first, so the Open below loads the store from the text written next.
        Restart();
        WriteFile(StoreFile(), c.file);
        testing::internal::CaptureStderr();
        HANDLE key = Open();
        EXPECT_EQ(GetValue(key, u"V"), std::make_pair(c.type, c.data));
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        // None of these forms may cause a warning.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(FileTest, UnreadableFileIsKeptAside) {
    WriteDword(u"V", 1);
    ASSERT_EQ(Flush(), STATUS_SUCCESS);
    const std::string saved = ReadFile(StoreFile());
    struct Case {
        const char* label;
        void (*prepare)(const std::filesystem::path& file);
        std::string problem;
    };
    const Case cases[] = {
        {"read error", [](const std::filesystem::path&) { faults::FailFileReads(); }, "cannot read"},
        {"a directory in its place",
         [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous case's read failure, and Restart makes the next read load the file
        // again.
        faults::ClearAll();
        Restart();
        // Prepared after Restart, so the problem meets the load that ReadDword triggers.
        c.prepare(StoreFile());
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadDword(u"V"), std::nullopt);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(LineCount(told), 1u) << told;
        EXPECT_NE(told.find(c.problem), std::string::npos) << told;
        // The unusable entry was moved out of the store file's place.
        EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    }
    // Nothing was lost: the file of the read error is kept aside whole.
    EXPECT_EQ(ReadFile(StoreFile().string() + ".corrupt-1"), saved);
}

}  // namespace
}  // namespace kv::registry::test
