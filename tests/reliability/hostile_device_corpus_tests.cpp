// The hostile-device fuzz target's kept inputs, replayed in the normal test run: each one starts,
// streams and removes a device whose descriptors, control answers and packets it bends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/device/HostileDeviceHarness.h"
#include "platform/kernel/Clock.h"

namespace {

TEST(HostileDeviceCorpus, EveryKeptInputRunsClean) {
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KV_HOSTILE_DEVICE_CORPUS_DIR)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_EQ(kv::fuzz::RunHostileDeviceInput(bytes.data(), bytes.size()), "") << entry.path();
        ++replayed;
    }
    kv::clock::SetSpeed(1.0);
    EXPECT_GT(replayed, 0u);
}

}  // namespace
