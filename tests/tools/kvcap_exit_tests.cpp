// kvcap as a script runs it: every failure exits non-zero with one line on stderr saying what
// failed, every success exits 0, and every --json result carries "status".
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/kvcap_process.h"

namespace {

namespace fs = std::filesystem;

using Ran = kvcap_test::ProcessRun;
using kvcap_test::ReadFile;

// A scratch directory per test: the settings store and the captured output live there.
class KvcapTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in `pattern` in place and returns null on failure, which ends
    // the test here; the store directory is created empty so that UnknownModelLeavesNoStoreFile
    // can require it to stay empty.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvcap-exit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_store = m_dir / "store";
        fs::create_directory(m_store);
    }
    // Removes the store, any trace file and whatever the runs wrote, whether the test passed or
    // not.
    void TearDown() override { fs::remove_all(m_dir); }

    // kvcap with a private store and a fast clock, then `args`.
    Ran Kvcap(const std::vector<std::string>& args, bool ownStore = true) const {
        // A speed of 1000 is the top of the range the speed cases check ("0.01 to 1000"; 1001 is
        // refused), so timed steps on the emulated device pass quickly.
        std::vector<std::string> all = {KVCAP_PATH, "--speed", "1000"};
        // Without --registry no private store is named on the command line.
        if (ownStore) {
            all.insert(all.end(), {"--registry", m_store.string()});
        }
        // A case's own global options (--device, --emu-fault, --speed, --registry) come after
        // these defaults; speed_nan and empty_registry give a second --speed or --registry and
        // expect it refused with exit 2.
        all.insert(all.end(), args.begin(), args.end());
        // Runs the process with the scratch directory passed to RunProcess; the result carries its
        // exit code and stdout and stderr text.
        return kvcap_test::RunProcess(std::move(all), m_dir);
    }

    fs::path m_dir;
    fs::path m_store;
};

// One row of the table below; both parameterised tests run every row, once as text and once with
// --json appended.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // An empty status, as in start_stalled, only requires the JSON status to be something other
    // than STATUS_SUCCESS.
    const char* status;  // the STATUS_ name of the --json result
    const char* reason;  // a part of the stderr line; empty for success
};

// GoogleTest prints a failing parameter through this operator, so the case shows by its name.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// Shared by negotiate_no_match and NoMatchStillReportsWhatWasTried so both ask for the same
// unmatched size.
const char kNoMatchSize[] = "4096x4096";

// Rows are grouped by exit code: 0 success, 1 device or bus failure, 2 refused command line, 3
// missing hardware, 4 unusable device, 5 unwritable file. Each name becomes the test's suffix, so
// names must be unique and use only letters, digits and underscores.
const Case kCases[] = {
    // What works exits 0.
    {"settings", {"settings"}, 0, "STATUS_SUCCESS", ""},
    {"devices", {"devices"}, 0, "STATUS_SUCCESS", ""},
    {"info", {"info"}, 0, "STATUS_SUCCESS", ""},
    {"bridge_read", {"reg", "read", "0x0000"}, 0, "STATUS_SUCCESS", ""},
    {"decoder_read", {"reg", "read", "--decoder", "0x00"}, 0, "STATUS_SUCCESS", ""},
    {"pl4460_write_on_6524",
     {"--device", "emu:7E31:6524", "reg", "write", "--pl4460", "0x01", "0x02"},
     0,
     "STATUS_SUCCESS",
     ""},
    {"negotiate", {"negotiate", "--pin", "video"}, 0, "STATUS_SUCCESS", ""},
    {"negotiate_size_query", {"negotiate", "--pin", "video", "--buffer-size", "0"}, 0, "STATUS_SUCCESS", ""},
    {"eeprom_read", {"eeprom", "read", "-n", "2"}, 0, "STATUS_SUCCESS", ""},
    {"board_memory_read", {"board-memory", "read"}, 0, "STATUS_SUCCESS", ""},
    {"debug_reg_read", {"debug-reg", "read", "0x00"}, 0, "STATUS_SUCCESS", ""},
    {"i2c_read", {"i2c", "read", "0xA0", "0", "0", "-n", "4"}, 0, "STATUS_SUCCESS", ""},
    {"gpio",
     {"--device", "emu:7E31:6520", "gpio", "--direction", "0x00FF", "--data", "0x0F0F"},
     0,
     "STATUS_SUCCESS",
     ""},

    // The operation failed on the device, the bus or in the driver: 1.
    {"negotiate_no_match",
     {"negotiate", "--pin", "video", "--size", kNoMatchSize},
     1,
     "STATUS_NO_MATCH",
     "STATUS_NO_MATCH"},
    {"negotiate_buffer_too_small",
     {"negotiate", "--pin", "video", "--buffer-size", "16"},
     1,
     "STATUS_BUFFER_TOO_SMALL",
     "--buffer-size"},
    {"decoder_read_nak",
     {"--emu-fault", "i2c-nak=0x88", "reg", "read", "--decoder", "0x00"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "decoder did not answer"},
    {"debug_reg_read_nak",
     {"--emu-fault", "i2c-nak=0x88", "debug-reg", "read", "0x00"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "debug-reg read 0x00"},
    {"decoder_write_nak",
     {"--emu-fault", "i2c-nak=0x88", "reg", "write", "--decoder", "0x01", "0x02"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "decoder did not answer"},
    {"eeprom_read_nak",
     {"--emu-fault", "i2c-nak=0xA0", "eeprom", "read", "-n", "2"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "eeprom read at 0x00"},
    {"board_memory_read_nak",
     {"--emu-fault", "i2c-nak=0xA0", "board-memory", "read"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "board-memory read"},
    {"eeprom_write_not_landing",
     {"eeprom", "write", "--at", "0x10", "0x12345678"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "read-back differs"},
    {"board_memory_wrong_key",
     {"board-memory", "write", "--key", "1",  "1",  "2",  "3", "4", "5", "6", "7", "8", "9",
      "10",           "11",    "12",    "13", "14", "15", "16"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "does not unlock"},
    {"i2c_read_nak",
     {"--emu-fault", "i2c-nak=0xA0", "i2c", "read", "0xA0", "-n", "1"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "i2c read 0xA0"},

    {"gpio_nak",
     {"--device", "emu:7E31:6520", "--emu-fault", "i2c-nak=0x40", "gpio"},
     1,
     "STATUS_IO_DEVICE_ERROR",
     "gpio: reading the lines"},

    // The command line is refused before anything is done: 2.
    {"empty_registry", {"--registry", "", "settings"}, 2, "STATUS_INVALID_PARAMETER", "--registry"},
    {"empty_eeprom_image", {"--emu-eeprom", "", "settings"}, 2, "STATUS_INVALID_PARAMETER", "--emu-eeprom"},
    {"empty_trace", {"--trace-usb", "", "settings"}, 2, "STATUS_INVALID_PARAMETER", "--trace-usb"},
    {"speed_nan", {"--speed", "nan", "settings"}, 2, "STATUS_INVALID_PARAMETER", "0.01 to 1000"},
    {"speed_inf", {"--speed", "inf", "settings"}, 2, "STATUS_INVALID_PARAMETER", "0.01 to 1000"},
    {"speed_tiny", {"--speed", "1e-300", "status"}, 2, "STATUS_INVALID_PARAMETER", "0.01 to 1000"},
    {"speed_huge", {"--speed", "1001", "settings"}, 2, "STATUS_INVALID_PARAMETER", "0.01 to 1000"},
    {"captions_unprintable",
     {"--emu-captions", "a\tb", "settings"},
     2,
     "STATUS_INVALID_PARAMETER",
     "--emu-captions"},
    {"buffer_size_huge",
     {"negotiate", "--pin", "video", "--buffer-size", "4294967295"},
     2,
     "STATUS_INVALID_PARAMETER",
     "--buffer-size"},
    {"bad_device_id", {"--device", "emu:xyz", "settings"}, 2, "STATUS_INVALID_PARAMETER", "--device"},
    {"unknown_setting",
     {"settings", "--set", "NoSuchProperty=1"},
     2,
     "STATUS_INVALID_PARAMETER",
     "no setting named NoSuchProperty"},
    {"per_channel_without_index",
     {"settings", "--set", "AnalogVideoProcAmpBrightnessProperty_R=1"},
     2,
     "STATUS_INVALID_PARAMETER",
     "AnalogVideoProcAmpBrightnessProperty_R[3]=V"},
    {"per_channel_index_too_big",
     {"settings", "--set", "AnalogVideoProcAmpBrightnessProperty_R[16]=1"},
     2,
     "STATUS_INVALID_PARAMETER",
     "0 to 15"},

    // The model lacks what was asked for; nothing is sent: 3.
    {"pl4460_write_on_6522",
     {"--device", "emu:7E31:6522", "reg", "write", "--pl4460", "0x01", "0x02"},
     3,
     "STATUS_NOT_SUPPORTED",
     "has no PL4460"},

    {"decoder_read_without_decoder",
     {"--device", "emu:7E3A:6801", "reg", "read", "--decoder", "0x00"},
     3,
     "STATUS_NOT_SUPPORTED",
     "has no decoder"},
    {"decoder_write_without_decoder",
     {"--device", "emu:7E3A:6801", "reg", "write", "--decoder", "0x00", "0x01"},
     3,
     "STATUS_NOT_SUPPORTED",
     "has no decoder"},

    // The device cannot be used: 4.
    {"unknown_model",
     {"--device", "emu:0000:0000", "settings"},
     4,
     "STATUS_NO_SUCH_DEVICE",
     "no such model 0000:0000"},
    {"start_stalled",
     {"--emu-fault", "control-stall", "negotiate", "--pin", "video"},
     4,
     "",
     "the device start failed"},

    // A file the tool was told to write cannot be written: 5.
    {"trace_unwritable",
     {"--trace-usb", "/dev/full", "settings"},
     5,
     "STATUS_IO_DEVICE_ERROR",
     "--trace-usb /dev/full"},
};

// The fixture supplies the scratch directory and Kvcap; WithParamInterface supplies the Case
// through GetParam.
class KvcapExitTest : public KvcapTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KvcapExitTest, TextRunExitsWithOneLineReason) {
    const Case& c = GetParam();
    const Ran run = Kvcap(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // A success writes nothing at all to stderr; the reason field is not checked then.
    if (c.exitCode == 0) {
        EXPECT_EQ(run.err, "");
        return;
    }
    ASSERT_FALSE(run.err.empty());
    // The first newline must be the last character: for "kvcap: x\n" (size 9) find gives 8; a
    // second line or a missing newline makes them differ.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
    // rfind from position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind("kvcap: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // One line kept short; 400 characters is the bound.
    EXPECT_LT(run.err.size(), 400u) << run.err;
}

TEST_P(KvcapExitTest, JsonAfterTheVerbCarriesStatus) {
    const Case& c = GetParam();
    std::vector<std::string> args = c.args;
    // --json goes after the verb's own arguments, the form the test name refers to.
    args.push_back("--json");
    const Ran run = Kvcap(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // With exceptions off, unparseable output yields a discarded value rather than throwing, so
    // the is_object assertion reports the raw output instead of crashing.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << run.out;
    ASSERT_TRUE(json.contains("status")) << run.out;
    // Non-empty status names the exact STATUS_ value expected.
    if (*c.status != '\0') {
        EXPECT_EQ(json["status"], c.status) << run.out;
    } else {
        EXPECT_NE(json["status"], "STATUS_SUCCESS") << run.out;
    }
    // Failing runs must still write exactly one line to stderr when the result is JSON.
    if (c.exitCode != 0) {
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

// Names each instantiated test by its case, e.g.
// Cases/KvcapExitTest.TextRunExitsWithOneLineReason/gpio_nak.
INSTANTIATE_TEST_SUITE_P(Cases, KvcapExitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Whether the trace shows a write of `value` into bridge register `reg` (vendor request 0x01).
bool TraceWrites(const std::string& trace, unsigned reg, unsigned value) {
    // "CTRL 40 01 " plus two four-digit fields is 20 characters, well inside 40; value comes
    // before register, so value 0x90 into 0x203 reads "CTRL 40 01 0090 0203", uppercase and
    // zero-padded.
    char line[40];
    std::snprintf(line, sizeof(line), "CTRL 40 01 %04X %04X", value, reg);
    return trace.find(line) != std::string::npos;
}

// The same write is looked for after a refused run on the 6522 and after an accepted one on the
// 6524, so a pass also shows the trace can record that write at all.
TEST_F(KvcapTest, Pl4460WriteWithoutThePl4460SendsNothing) {
    const fs::path trace = m_dir / "trace";
    const Ran refused = Kvcap({"--device", "emu:7E31:6522", "--trace-usb", trace.string(), "reg", "write",
                               "--pl4460", "0x01", "0x02"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_FALSE(TraceWrites(ReadFile(trace), 0x203, 0x90)) << "the PL4460 was addressed";

    const Ran sent = Kvcap({"--device", "emu:7E31:6524", "--trace-usb", trace.string(), "reg", "write",
                            "--pl4460", "0x01", "0x02"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(TraceWrites(ReadFile(trace), 0x203, 0x90)) << "the trace would not show the PL4460";
}

TEST_F(KvcapTest, UnknownModelLeavesNoStoreFile) {
    const Ran run =
        Kvcap({"--device", "emu:0000:0000", "settings", "--set", "CustomDebugBoardMemoryWriteKeyProperty=5"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // The streamed message is only evaluated on failure, when the store is not empty, so the
    // iterator then points at a real entry whose path names the stray file.
    EXPECT_TRUE(fs::is_empty(m_store)) << fs::directory_iterator(m_store)->path();
}

// Even when negotiation finds no format, the JSON keeps the intersection status and simply omits
// "format".
TEST_F(KvcapTest, NoMatchStillReportsWhatWasTried) {
    const Ran run = Kvcap({"negotiate", "--pin", "video", "--size", kNoMatchSize, "--json"});
    EXPECT_EQ(run.exitCode, 1);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["intersect_status"], "STATUS_NO_MATCH");
    EXPECT_FALSE(json.contains("format"));
}

// Indexed values: NAME[i], NAME:i and the registry suffix (per-stream: 0x41 + index, up to '`')
// land on the same value.
TEST_F(KvcapTest, IndexedNamesSetTheIndexedValue) {
    // One spelling of an assignment and the name, index and value the settings JSON must then
    // show.
    struct Form {
        std::string assignment;
        std::string name;
        int index;
        int value;
    };
    const std::string channel = "AnalogVideoProcAmpBrightnessProperty_R";
    const std::string stream = "AnalogVideoCompressionQualityProperty";
    // Suffix letters map by 0x41 + index: 'H' (0x48) is 7, '`' (0x60) is 31, '[' (0x5B) is 26; the
    // lowercase row shows names match regardless of case.
    const Form forms[] = {
        {channel + "[3]=41", channel, 3, 41},
        {channel + ":5=42", channel, 5, 42},
        {channel + "H=43", channel, 7, 43},
        {"analogvideoprocampbrightnessproperty_r[15]=44", channel, 15, 44},
        {stream + "[31]=4500", stream, 31, 4500},
        {stream + "`=4600", stream, 31, 4600},
        {stream + "[=4700", stream, 26, 4700},
    };
    // Each form runs as its own process against the same store, and the JSON printed after the set
    // is read back at the expected index.
    for (const Form& form : forms) {
        const Ran run = Kvcap({"settings", "--set", form.assignment, "--json"});
        ASSERT_EQ(run.exitCode, 0) << form.assignment << ": " << run.err;
        const auto json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["settings"][form.name][form.index], form.value) << form.assignment;
    }
}

// Help goes to stdout with exit 0 and must show the bracket form of an index.
TEST_F(KvcapTest, SettingsHelpSaysHowToIndex) {
    const Ran run = Kvcap({"settings", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("NAME[3]=V"), std::string::npos) << run.out;
}

}  // namespace
