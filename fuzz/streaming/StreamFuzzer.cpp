// libFuzzer entry: a hostile device's transfers through the packet walk and the demultiplexers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/streaming/StreamFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = kv::fuzz::RunStreamInput(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
