// libFuzzer entry: one input through the frame pipeline (see PipelineFuzzHarness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/pipeline/PipelineFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = kv::fuzz::RunPipelineInput(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "pipeline fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
