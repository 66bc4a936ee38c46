// kvcap's page commands as a user runs them, one process each on one settings store: the
// settings file through the container's buttons, the EDID rows and the register tool.
#include <fstream>
#include <utility>
#include <vector>

#include "tests/properties/kvcap_runner.h"

namespace {

using properties_test::KvcapRunner;

// Each helper below starts one kvcap process and checks its exit code, so a single test step is
// one run of the tool against the same settings store.
class KvcapPagesTest : public KvcapRunner {
  protected:
    // Reads the JSON "value" field of a `prop get` run. When that field is missing it returns
    // 0xFFFFFFFF, so a missing value fails the comparison instead of passing as 0.
    unsigned long PropGet(const std::string& item) {
        const auto ran = Kvcap({"prop", "get", item});
        EXPECT_EQ(ran.exitCode, 0) << item;
        return ran.json.value("value", 0xFFFFFFFFul);
    }
    void PropSet(const std::string& item, const std::string& value) {
        EXPECT_EQ(Kvcap({"prop", "set", item, value}).exitCode, 0) << item;
    }
    // Builds a path inside the runner's directory, so files written here go away with that
    // directory.
    std::string File(const std::string& name) const { return (m_dir / name).string(); }
};

TEST_F(KvcapPagesTest, IniExportThenImportRestoresTheDevicePageItems) {
    // Items and the values they are set to before the export; item 251's 40 is the value the
    // export is expected to report under VideoDevice/AudioVolumeHdmi.
    const std::vector<std::pair<std::string, std::string>> exported = {
        {"244", "1"}, {"245", "1"}, {"251", "40"}, {"258", "50"}, {"275", "2"}};
    for (const auto& [item, value] : exported) {
        PropSet(item, value);
    }
    const auto saved = Kvcap({"ini", "export", File("a.ini")});
    ASSERT_EQ(saved.exitCode, 0);
    EXPECT_EQ(saved.json["settings"]["VideoDevice"]["AudioVolumeHdmi"], 40);
    // Every item is zeroed after the export, so the values read back after the import can only
    // have come from the file.
    for (const auto& [item, value] : exported) {
        PropSet(item, "0");
    }
    const auto loaded = Kvcap({"ini", "import", File("a.ini")});
    ASSERT_EQ(loaded.exitCode, 0);
    for (const auto& [item, value] : exported) {
        EXPECT_EQ(PropGet(item), std::stoul(value)) << item;
    }

    // The one key here is out of range. The import must fail with exit code 5 and an error naming
    // the key, its value and the allowed range, and item 275 must still hold the 2 restored above.
    std::ofstream(File("bad.ini")) << "[VideoDevice]\nScaleType=9\n";
    const auto refused = Kvcap({"ini", "import", File("bad.ini")});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_NE(refused.json.value("error", "").find("ScaleType = 9 is outside 0 to 2"), std::string::npos);
    EXPECT_EQ(PropGet("275"), 2u);
}

TEST_F(KvcapPagesTest, EdidWriteReportsWhatTheReadBackShows) {
    // Two 256-byte images: all zeros, and one with byte 1 = 0x11 and byte 127 = 0xEF (0x11 + 0xEF
    // = 0x100, which is 0 mod 256).
    std::vector<char> zeros(256, 0);
    std::ofstream(File("zero.bin"), std::ios::binary).write(zeros.data(), 256);
    std::vector<char> image(256, 0);
    image[1] = 0x11;
    image[127] = static_cast<char>(0xEF);  // the block sums to 0 again
    std::ofstream(File("image.bin"), std::ios::binary).write(image.data(), 256);

    // The result is expected to follow the read-back: the non-zero image comes back as "mismatch"
    // with exit code 1, and the all-zero image comes back matched with exit code 0.
    const auto failed = Kvcap({"edid", "write", "--connector", "hdmi", File("image.bin")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.json["result"], "mismatch");
    EXPECT_EQ(failed.json["message"], "Updated EDID failed !");
    const auto matched = Kvcap({"edid", "write", "--connector", "hdmi", File("zero.bin")});
    EXPECT_EQ(matched.exitCode, 0);
    EXPECT_EQ(matched.json["message"], "Updated EDID successfully !");
    // A read of the VGA connector must write a full 256-byte file.
    const auto read = Kvcap({"edid", "read", "--connector", "vga", File("read.bin")});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(std::filesystem::file_size(File("read.bin")), 256u);
}

TEST_F(KvcapPagesTest, RegisterToolReachesTheDecoderRegister) {
    // The echoed fields are expected as eight hex digits, so data 3C comes back as "0000003C" and
    // sub 10 as "00000010".
    const auto written = Kvcap({"regtool", "i2c-write", "--slave", "88", "--sub", "10", "--data", "3C"});
    ASSERT_EQ(written.exitCode, 0);
    EXPECT_EQ(written.json["data"], "0000003C");
    const auto read = Kvcap({"regtool", "i2c-read", "--slave", "88", "--sub", "10"});
    ASSERT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.json["sub"], "00000010");
    // "1O" has the letter O where a zero belongs, and --slave is left out. The run must be refused
    // with exit code 2, which differs from the 1 and 5 used for failed requests above.
    const auto typo = Kvcap({"regtool", "i2c-write", "--sub", "1O", "--data", "00"});
    EXPECT_EQ(typo.exitCode, 2);
}

}  // namespace
