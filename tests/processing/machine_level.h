// The processor level this machine supports, as the compiler's own feature detection sees it
// (CPUID and, for AVX, the operating system's saved state): an oracle that does not share code with
// QueryProcessorLevel.
#pragma once

#include "platform/kernel/NtTypes.h"

namespace kv::processing::test {

inline LONG MachineLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2")) {
        return 4;
    }
    if (__builtin_cpu_supports("sse4.1")) {
        return 3;
    }
    if (__builtin_cpu_supports("ssse3")) {
        return 2;
    }
    if (__builtin_cpu_supports("sse3")) {
        return 1;
    }
    return 0;
}

}  // namespace kv::processing::test
