/*
 * Detects the processor's vector support through CPUID and XGETBV, turns it into a level from 0 to
 * 4, and publishes the matching implementation table through a process-wide atomic pointer that
 * ActiveKernels reads. SelectProcessorLevel clamps the requested level to what QueryProcessorLevel
 * reports before it stores both the level and the table. InstallKernels replaces only the pointer,
 * and until either call runs, ActiveKernels falls back to the SSE2 table.
 */
#include "driver/processing/ProcessorLevel.h"

#include <atomic>

#include "driver/processing/PrimitiveKernels.h"

namespace {

constexpr ULONG kEcxSse3 = 1u << 0;
constexpr ULONG kEcxSsse3 = 1u << 9;
constexpr ULONG kEcxSse41 = 1u << 19;
constexpr ULONG kEcxOsxsave = 1u << 27;
constexpr ULONG kEcxAvx = 1u << 28;
constexpr ULONG kEbxAvx2 = 1u << 5;
// XCR0: the operating system saves SSE (bit 1) and AVX (bit 2) state.
constexpr ULONGLONG kXcr0SseAvx = 0x6;

// Reads XCR0 (ECX = 0) so that AVX is used only when the operating system saves the wide
// registers; the instruction is valid only once OSXSAVE is set, which QueryProcessorLevel checks
// first.
ULONGLONG ReadXcr0() {
    ULONG low = 0;
    ULONG high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

// Levels 2 and 3 share the SSSE3 table, and 0, 1 and any other value get the SSE2 table, so level
// 1 runs the baseline bodies.
const kv::processing::PrimitiveKernels& KernelsOfLevel(LONG level) {
    switch (level) {
        case 4:
            return kv::processing::Avx2Kernels();
        case 3:
        case 2:
            return kv::processing::Ssse3Kernels();
        default:
            return kv::processing::Sse2Kernels();
    }
}

// The level and the table pointer are separate atomics; the release store on the pointer pairs
// with the acquire load in ActiveKernels.
std::atomic<LONG> g_nProcessorLevel{0};
std::atomic<const kv::processing::PrimitiveKernels*> g_pActiveKernels{nullptr};

}  // namespace

void QueryCpuid(ULONG leaf, ULONG subleaf, ULONG registers[4]) {
    ULONG a = 0;
    ULONG b = 0;
    ULONG c = 0;
    ULONG d = 0;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
    registers[0] = a;
    registers[1] = b;
    registers[2] = c;
    registers[3] = d;
}

LONG QueryProcessorLevel() {
    ULONG id[4];
    QueryCpuid(0, 0, id);
    const ULONG highestLeaf = id[0];
    if (highestLeaf < 1) {
        return 0;
    }
    ULONG features[4];
    QueryCpuid(1, 0, features);
    const ULONG ecx = features[2];
    // Short-circuit order matters: XGETBV is reached only after the AVX and OSXSAVE bits pass, and
    // leaf 7 is queried only when the processor reports it.
    if ((ecx & kEcxAvx) != 0 && (ecx & kEcxOsxsave) != 0 && (ReadXcr0() & kXcr0SseAvx) == kXcr0SseAvx &&
        highestLeaf >= 7) {
        ULONG extended[4];
        QueryCpuid(7, 0, extended);
        if ((extended[1] & kEbxAvx2) != 0) {
            return 4;
        }
    }
    // Without AVX2 the checks fall from SSE4.1 downward; for example, a processor with SSSE3 but
    // no SSE4.1 gives 2.
    if ((ecx & kEcxSse41) != 0) {
        return 3;
    }
    if ((ecx & kEcxSsse3) != 0) {
        return 2;
    }
    if ((ecx & kEcxSse3) != 0) {
        return 1;
    }
    return 0;
}

void SelectProcessorLevel(LONG level) {
    const LONG supported = QueryProcessorLevel();
    // Example: with supported 3, a request for 4 gives 3, and a request for -2 gives 0.
    const LONG chosen = level < 0 ? 0 : (level > supported ? supported : level);
    g_nProcessorLevel.store(chosen, std::memory_order_relaxed);
    g_pActiveKernels.store(&KernelsOfLevel(chosen), std::memory_order_release);
}

LONG CurrentProcessorLevel() {
    return g_nProcessorLevel.load(std::memory_order_relaxed);
}

namespace kv::processing {

const PrimitiveKernels& ActiveKernels() {
    const PrimitiveKernels* kernels = g_pActiveKernels.load(std::memory_order_acquire);
    // The pointer is null until a store happens, so the SSE2 table serves callers before
    // selection.
    return kernels != nullptr ? *kernels : Sse2Kernels();
}

void InstallKernels(const PrimitiveKernels& kernels) {
    // Leaves g_nProcessorLevel untouched, so CurrentProcessorLevel can differ from the table in
    // use.
    g_pActiveKernels.store(&kernels, std::memory_order_release);
}

}  // namespace kv::processing
