// The settings file: the platform's profile-string semantics, and the container's "<" and ">"
// with the recorded state, the key table, the defaults and what a bad file leaves alone.
#include <fstream>
#include <sstream>

#include "platform/files/Profile.h"
#include "platform/files/UserPaths.h"
#include "proppage/DevicePage.h"
#include "tests/proppage/pages_fixture.h"

namespace {

using kv::proppage::ContainerPage;
using kv::proppage::IniKeyTable;
using kv::proppage::RecordedState;
using pages_test::PagesTest;

// The file is truncated and written in binary, so the exact bytes, including CR LF and NUL, reach
// the file.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The buffer is one longer than the size given to the call and filled with '#'. This lets the
// check below see that the call put a NUL right after the characters it returned.
std::string ProfileGet(const std::string& path, const char* app, const char* key,
                       const char* fallback = "none", DWORD size = 64) {
    std::vector<WCHAR> buffer(size + 1, u'#');
    const auto wideApp = kv::files::Widen(app);
    const auto wideKey = kv::files::Widen(key);
    const auto wideDefault = kv::files::Widen(fallback);
    const auto wideFile = kv::files::Widen(path);
    const DWORD length = GetPrivateProfileStringW(wideApp.c_str(), wideKey.c_str(), wideDefault.c_str(),
                                                  buffer.data(), size, wideFile.c_str());
    EXPECT_EQ(buffer[length], u'\0');
    return kv::files::Narrow(std::u16string_view(buffer.data(), length));
}

// A null key or value is passed on as null, not as an empty string, so a test can delete a key or
// a whole section.
bool Put(const std::string& path, const char* app, const char* key, const char* value) {
    const auto wideApp = kv::files::Widen(app);
    const auto wideKey = kv::files::Widen(key ? key : "");
    const auto wideValue = kv::files::Widen(value ? value : "");
    const auto wideFile = kv::files::Widen(path);
    return WritePrivateProfileStringW(wideApp.c_str(), key ? wideKey.c_str() : nullptr,
                                      value ? wideValue.c_str() : nullptr, wideFile.c_str()) != FALSE;
}

// Each test gets its own file in the temp folder, named by process id. It is removed before and
// after, so no test reads another's leftovers.
class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path =
            (std::filesystem::temp_directory_path() / ("kv_profile_" + std::to_string(::getpid()) + ".ini"))
                .string();
        std::filesystem::remove(m_path);
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    std::string m_path;
};

// Section and key names match without regard to case, and the first matching section wins:
// "[video]" with Scale=9 is never reached. Spaces around keys and values are trimmed, one pair of
// quotes is stripped, and a key with no '=' reads as empty. ';' lines and keys before any section
// are not found.
TEST_F(ProfileTest, LookupsFollowTheProfileRules) {
    WriteText(m_path,
              "; a comment\r\n"
              "Orphan=1\r\n"
              "[Video]\r\n"
              "  Scale = 2  \r\n"
              "Quoted=\"  spaced  \"\r\n"
              "Bare\r\n"
              ";Hidden=3\r\n"
              "[video]\r\n"
              "Scale=9\r\n"
              "[Audio]\r\n"
              "Volume=128\r\n");
    struct Case {
        const char* app;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Video", "Scale", "2"},    {"VIDEO", "scale", "2"},     {"Video", "Quoted", "  spaced  "},
        {"Video", "Bare", ""},      {"Video", "Hidden", "none"}, {"Video", "Orphan", "none"},
        {"Audio", "Volume", "128"}, {"Audio", "Scale", "none"},  {"Missing", "Scale", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileGet(m_path, c.app, c.key), c.expected) << c.app << "/" << c.key;
    }
    // With size 3 only two characters fit beside the NUL, so "128" is cut to "12".
    EXPECT_EQ(ProfileGet(m_path, "Audio", "Volume", "", 3), "12");  // cut to the buffer
    // A default is trimmed of its trailing spaces.
    EXPECT_EQ(ProfileGet(m_path, "Audio", "Gone", "dflt   "), "dflt");
    // A file that does not exist gives the default.
    EXPECT_EQ(ProfileGet(m_path + ".absent", "Audio", "Volume", "7"), "7");

    WCHAR names[64];
    const auto file = kv::files::Widen(m_path);
    // With no section and no key, the call lists section names, each ending in NUL. "Video" and
    // "video" both appear, so the 18 characters count three names of five letters plus their NULs.
    const DWORD length = GetPrivateProfileStringW(nullptr, nullptr, u"", names, 64, file.c_str());
    EXPECT_EQ(std::u16string(names, length), std::u16string(u"Video\0video\0Audio\0", 18));
}

// A new file gets "\n" line ends and a blank line between sections. An existing file keeps its CR
// LF, its comment and the order of its sections.
TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
    EXPECT_TRUE(Put(m_path, "B", "One", "1"));
    EXPECT_TRUE(Put(m_path, "B", "Two", "2"));
    EXPECT_TRUE(Put(m_path, "A", "Three", "3"));
    EXPECT_EQ(ReadText(m_path), "[B]\nOne=1\nTwo=2\n\n[A]\nThree=3\n");
    WriteText(m_path, "; keep me\r\n[B]\r\nOne=1\r\n\r\n[A]\r\nThree=3\r\n");
    // A match that ignores case replaces the line with the spelling written, so "One=1" becomes
    // "one=10". A new key goes at the end of its section.
    EXPECT_TRUE(Put(m_path, "b", "one", "10"));
    EXPECT_TRUE(Put(m_path, "B", "Four", "4"));
    EXPECT_TRUE(Put(m_path, "A", "Three", nullptr));
    EXPECT_EQ(ReadText(m_path), "; keep me\r\n[B]\r\none=10\r\nFour=4\r\n\r\n[A]\r\n");
    // A null key removes the whole section together with its blank line, and leaves only the
    // comment and "[A]".
    EXPECT_TRUE(Put(m_path, "B", nullptr, nullptr));
    EXPECT_EQ(ReadText(m_path), "; keep me\r\n[A]\r\n");
}

TEST_F(ProfileTest, Utf16FilesAndBadFiles) {
    const std::u16string text = u"[S]\r\nName=値\r\n";
    // The file starts with FF FE, and each UTF-16 unit is stored low byte first. Reads decode it,
    // and a write keeps the same encoding.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteText(m_path, bytes);
    EXPECT_EQ(ProfileGet(m_path, "S", "Name"), "値");
    EXPECT_TRUE(Put(m_path, "S", "Other", "x"));
    EXPECT_EQ(ReadText(m_path).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(ProfileGet(m_path, "S", "Other"), "x");

    std::string problem;
    // The length 11 keeps the NUL and the two control bytes, so the file counts as binary.
    WriteText(m_path, std::string("[S]\nA=1\n\0\x01\x02", 11));
    EXPECT_FALSE(kv::files::InspectProfileFile(kv::files::Widen(m_path), problem));
    EXPECT_NE(problem.find("not a text file"), std::string::npos);
    // One byte over kMaxProfileBytes is enough to refuse the file. Reads then give the default,
    // and a write fails instead of replacing the file.
    WriteText(m_path, std::string(kv::files::kMaxProfileBytes + 1, 'a'));
    EXPECT_FALSE(kv::files::InspectProfileFile(kv::files::Widen(m_path), problem));
    EXPECT_EQ(ProfileGet(m_path, "S", "A"), "none");
    EXPECT_FALSE(Put(m_path, "S", "A", "1"));  // a file it cannot read is not replaced
}

// KV_DRIVE_D maps "D:" in either case to a folder, and backslashes become slashes. The bare root
// maps to the folder with no trailing slash. Paths without a drive letter pass through unchanged.
TEST(UserPathsTest, DriveLettersMapToTheirFolders) {
    ::setenv("KV_DRIVE_D", "/tmp/kv_drive_d_test", 1);
    EXPECT_EQ(kv::files::NativePath("D:\\configs\\a.ini"), "/tmp/kv_drive_d_test/configs/a.ini");
    EXPECT_EQ(kv::files::NativePath("d:/a.ini"), "/tmp/kv_drive_d_test/a.ini");
    EXPECT_EQ(kv::files::NativePath("D:\\"), "/tmp/kv_drive_d_test");
    EXPECT_EQ(kv::files::NativePath("relative/a.ini"), "relative/a.ini");
    EXPECT_EQ(kv::files::NativePath("/abs/a.ini"), "/abs/a.ini");
    ::unsetenv("KV_DRIVE_D");
    std::filesystem::remove_all("/tmp/kv_drive_d_test");
}

// The keys of the file in the order they stand, with their sections.
std::vector<std::string> KeysInFile(const std::string& path) {
    // Empty lines are skipped. A line that starts with '[' sets the section for the keys after it,
    // and any other line yields "section/name" up to its '='.
    std::vector<std::string> keys;
    std::istringstream text(ReadText(path));
    std::string line;
    std::string section;
    while (std::getline(text, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else {
            keys.push_back(section + "/" + line.substr(0, line.find('=')));
        }
    }
    return keys;
}

// Saving and then loading must bring back the five items changed in between, and the page must
// show the loaded values.
TEST_F(PagesTest, ExportChangeImportRestoresTheDevicePage) {
    Start(0x7E31, 0x6522);
    SetWord(244, 1);
    SetWord(245, 0);
    SetWord(275, 2);
    SetWord(251, 60);
    SetWord(258, 70);
    OpenPages();
    m_answer = PathOf("a.ini");
    m_page->OnCommand(ContainerPage::kIniSave);
    ASSERT_TRUE(m_page->LastIni().ok) << m_page->LastIni().error;
    // The first dialog starts at "D:\\".
    ASSERT_EQ(m_requests.back().title, "Save INI File");
    EXPECT_EQ(m_requests.back().initialDir, "D:\\");
    std::vector<std::string> expected;
    // The saved file must hold every table key exactly once, in table order, under its section.
    for (const auto& key : IniKeyTable()) {
        expected.push_back(std::string(kv::proppage::SectionName(key.section)) + "/" + key.name);
    }
    EXPECT_EQ(KeysInFile(PathOf("a.ini")), expected);

    SetWord(244, 0);
    SetWord(245, 1);
    SetWord(275, 0);
    SetWord(251, 1);
    SetWord(258, 2);
    // m_answer still names a.ini, so this load reads the file just saved.
    m_page->OnCommand(ContainerPage::kIniLoad);
    ASSERT_TRUE(m_page->LastIni().ok) << m_page->LastIni().error;
    // A successful save does not move the dialog's start folder. After this load, the next dialog
    // starts at the loaded file.
    EXPECT_EQ(m_requests.back().initialDir, "D:\\");
    EXPECT_EQ(GetWord(244), 1u);
    EXPECT_EQ(GetWord(245), 0u);
    EXPECT_EQ(GetWord(275), 2u);
    EXPECT_EQ(GetWord(251), 60u);
    EXPECT_EQ(GetWord(258), 70u);
    auto& d = m_page->Device()->Model();
    EXPECT_TRUE(d.Checked(kv::proppage::DevicePage::kScaleFill));
    EXPECT_EQ(d.Text(kv::proppage::DevicePage::kVolumeNumber), "60");
    // The next dialog starts where the last file was.
    m_page->OnCommand(ContainerPage::kIniLoad);
    EXPECT_EQ(m_requests.back().initialDir, PathOf("a.ini"));
    // Items the pages write back unchanged.
    for (ULONG item : {220u, 218u, 238u, 13u, 278u, 415u, 407u, 406u}) {
        EXPECT_FALSE(m_items->SetsOf(item).empty()) << item;
    }
}

// Keys missing from the file take the table defaults, and the pages write those defaults to their
// items. Both volume items get 128, and item 401 gets width×4096+height, which is 1920×4096+1080
// for the default size.
TEST_F(PagesTest, ImportWithoutSectionsAppliesTheTableDefaults) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    WriteText(PathOf("partial.ini"), "[VideoDevice]\nScaleType=1\nMirrorVertical=1\n");
    m_answer = PathOf("partial.ini");
    m_page->OnCommand(ContainerPage::kIniLoad);
    ASSERT_TRUE(m_page->LastIni().ok) << m_page->LastIni().error;
    const auto& state = RecordedState();
    // ScaleType comes from the file. The checks after it are defaults.
    EXPECT_EQ(state[kv::proppage::kIniScaleType], 1);
    EXPECT_EQ(state[kv::proppage::kIniAudioVolumeHdmi], 128);
    EXPECT_EQ(state[kv::proppage::kIniHdmiDviEQ], 1);
    EXPECT_EQ(state[kv::proppage::kIniHdmiDviBandwidth], 1);
    EXPECT_EQ(state[kv::proppage::kIniAutoPhaseValue], 40);
    EXPECT_EQ(state[kv::proppage::kIniCustomizedResolutionOutputWidth], 1920);
    EXPECT_EQ(state[kv::proppage::kIniAudioBufferSizeAdjustmentValue], 8192);
    EXPECT_EQ(state[kv::proppage::kIniProfile], 2);
    EXPECT_EQ(state[kv::proppage::kIniOsdPictureTrans], 1);
    EXPECT_EQ(GetWord(251), 128u);
    EXPECT_EQ(GetWord(258), 128u);
    EXPECT_EQ(m_items->SetsOf(415), std::vector<ULONG>{2});
    EXPECT_EQ(m_items->SetsOf(414), std::vector<ULONG>{41});
    EXPECT_EQ(m_items->SetsOf(401), std::vector<ULONG>{1920u * 4096u + 1080u});
    EXPECT_EQ(m_page->Driver()->Model().Text(37027), "8192");
}

// A value the item cannot take is still shown on its page, but no set reaches the item: Level 50
// shows in 19034, and neither 414 nor 401 is written.
TEST_F(PagesTest, ImportShowsButDoesNotWriteWhatIsOutOfItsItemsRange) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    WriteText(
        PathOf("level.ini"),
        "[AdvancedEncoder]\nLevel=50\nPostResolutionWidth=0\n"
        "[HardwareReceiver]\nCustomizedPolarityHorizontal=1\nCustomizedPolarityVertical=1\nVideoOffsetX=9\n");
    m_answer = PathOf("level.ini");
    m_page->OnCommand(ContainerPage::kIniLoad);
    ASSERT_TRUE(m_page->LastIni().ok) << m_page->LastIni().error;
    EXPECT_EQ(m_page->Encoder()->Model().Text(19034), "50");
    EXPECT_TRUE(m_items->SetsOf(414).empty());
    EXPECT_TRUE(m_items->SetsOf(401).empty());
    // Stored only: the polarity keys come back out unchanged; VideoOffsetX is not read.
    m_answer = PathOf("out.ini");
    m_page->OnCommand(ContainerPage::kIniSave);
    EXPECT_EQ(ProfileGet(PathOf("out.ini"), "HardwareReceiver", "CustomizedPolarityHorizontal"), "1");
    EXPECT_EQ(ProfileGet(PathOf("out.ini"), "HardwareReceiver", "CustomizedPolarityVertical"), "1");
    // The polarity keys are kept in the recorded state and saved back as they were. VideoOffsetX
    // is not taken from the file, so the saved value differs from 9.
    EXPECT_NE(ProfileGet(PathOf("out.ini"), "HardwareReceiver", "VideoOffsetX"), "9");
}

// Any bad line refuses the whole file, even when valid keys come before it. The error names the
// key and the reason, and a notice captioned "Load INI File" is shown.
TEST_F(PagesTest, BadFilesAreRefusedWholeWithAReason) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    struct Case {
        std::string name;
        std::string content;
        const char* says;
    };
    // 99999999999 does not fit the word, so it is reported as not a decimal. The length 29 keeps
    // the NUL after the 26 text bytes.
    const Case cases[] = {
        {"word.ini", "[VideoDevice]\nScaleType=1\nMirrorVertical=yes\n",
         "MirrorVertical = \"yes\" is not a decimal"},
        {"range.ini", "[VideoDevice]\nScaleType=1\nAudioVolumeHdmi=300\n",
         "AudioVolumeHdmi = 300 is outside 0 to 255"},
        {"big.ini", "[AdvancedEncoder]\nBframes=99999999999\n", "Bframes = \"99999999999\" is not a decimal"},
        {"binary.ini", std::string("[VideoDevice]\nScaleType=1\n\0\xFF\x03", 29), "not a text file"},
        {"long.ini", "[AdvancedEncoder]\nOsdPicturePath=" + std::string(400, 'p') + "\n", "longer than 259"},
        {"huge.ini", std::string(kv::files::kMaxProfileBytes + 10, ';'), "more than a settings file"},
    };
    for (const auto& c : cases) {
        WriteText(PathOf(c.name), c.content);
    }
    // ScaleType is cleared first, so a partly applied ScaleType=1 from one of these files would
    // show up in the compare below.
    RecordedState()[kv::proppage::kIniScaleType] = 0;
    const auto before = RecordedState().values;
    for (const auto& c : cases) {
        m_answer = PathOf(c.name);
        m_page->OnCommand(ContainerPage::kIniLoad);
        EXPECT_FALSE(m_page->LastIni().ok) << c.name;
        EXPECT_NE(m_page->LastIni().error.find(c.says), std::string::npos) << m_page->LastIni().error;
        EXPECT_EQ(m_page->Signals().notices.back().caption, "Load INI File");
    }
    // A file that does not exist also fails. After every refusal the recorded state matches its
    // earlier copy and no item was set.
    m_answer = PathOf("absent.ini");
    m_page->OnCommand(ContainerPage::kIniLoad);
    EXPECT_FALSE(m_page->LastIni().ok);
    EXPECT_EQ(RecordedState().values, before);
    EXPECT_TRUE(m_items->sets.empty());
    // A cancelled dialog does nothing.
    m_answer.reset();
    const size_t notices = m_page->Signals().notices.size();
    m_page->OnCommand(ContainerPage::kIniLoad);
    EXPECT_EQ(m_page->Signals().notices.size(), notices);
}

// A path inside a folder that does not exist fails the save with "cannot be written" and shows a
// notice captioned "Save INI File".
TEST_F(PagesTest, ExportToAPlaceThatCannotBeWrittenSaysSo) {
    Start(0x7E31, 0x6522);
    OpenPages(150);
    m_answer = PathOf("no/such/folder/a.ini");
    m_page->OnCommand(ContainerPage::kIniSave);
    EXPECT_FALSE(m_page->LastIni().ok);
    EXPECT_NE(m_page->LastIni().error.find("cannot be written"), std::string::npos);
    EXPECT_EQ(m_page->Signals().notices.back().caption, "Save INI File");
}

}  // namespace
