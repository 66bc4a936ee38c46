// The pipeline fuzz target's kept inputs, replayed in the normal test run so that what once went
// wrong stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/pipeline/PipelineFuzzHarness.h"

namespace {

TEST(PipelineFuzzCorpus, EveryKeptInputRunsClean) {
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KV_PIPELINE_CORPUS_DIR)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        EXPECT_EQ(kv::fuzz::RunPipelineInput(bytes.data(), bytes.size()), "") << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
