// libFuzzer entry: a device whose descriptors, control answers and stream packets come from the
// input, started, streamed and removed through the driver.
#include <cstdio>
#include <cstdlib>

#include "fuzz/device/HostileDeviceHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = kv::fuzz::RunHostileDeviceInput(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "hostile device fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
