// libFuzzer entry: arbitrary property requests on the filters of a started emulated device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties/PropertyFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = kv::fuzz::RunPropertyInput(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
