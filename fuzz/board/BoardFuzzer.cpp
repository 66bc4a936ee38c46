// libFuzzer entry: the driver's register and I2C operations against a board whose answers come
// from the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/board/BoardFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = kv::fuzz::RunBoardInput(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "board fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
