/*
 * Checks that CPUID queries are well formed and that the processor level is backed by the matching
 * feature bits. It also checks that a requested level is clamped into the supported range and that
 * each level installs its named kernel table; tests that change the shared selection restore the
 * supported level.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ProcessorLevel.h"

namespace {

TEST(ProcessorLevel, CpuidLeafZeroNamesTheVendor) {
    ULONG registers[4] = {};
    // Leaf 0 reports the highest standard leaf in EAX, which must be at least 1 for the feature
    // leaf read in the next test.
    QueryCpuid(0, 0, registers);
    EXPECT_GE(registers[0], 1u);
    // The vendor string is EBX, EDX, ECX: twelve printable characters.
    char vendor[13] = {};
    std::memcpy(vendor, &registers[1], 4);
    std::memcpy(vendor + 4, &registers[3], 4);
    std::memcpy(vendor + 8, &registers[2], 4);
    // Building a std::string stops at the first zero byte, and the length check below then proves
    // none of the twelve bytes is zero.
    for (char c : std::string(vendor)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    }
    EXPECT_EQ(std::strlen(vendor), 12u);
}

TEST(ProcessorLevel, LevelFollowsTheFeatureBits) {
    ULONG features[4] = {};
    QueryCpuid(1, 0, features);
    const LONG level = QueryProcessorLevel();
    ASSERT_GE(level, 0);
    ASSERT_LE(level, kHighestProcessorLevel);
    const ULONG ecx = features[2];
    // The checks are cumulative: a level must carry the feature bits of every level beneath it.
    if (level >= 1) {
        EXPECT_NE(ecx & (1u << 0), 0u);  // SSE3
    }
    if (level >= 2) {
        EXPECT_NE(ecx & (1u << 9), 0u);  // SSSE3
    }
    if (level >= 3) {
        EXPECT_NE(ecx & (1u << 19), 0u);  // SSE4.1
    }
    if (level == 4) {
        EXPECT_NE(ecx & (1u << 28), 0u);  // AVX
        EXPECT_NE(ecx & (1u << 27), 0u);  // OSXSAVE
        ULONG extended[4] = {};
        // AVX2 is reported in EBX of leaf 7, subleaf 0, not in leaf 1.
        QueryCpuid(7, 0, extended);
        EXPECT_NE(extended[1] & (1u << 5), 0u);  // AVX2
    }
}

TEST(ProcessorLevel, SelectionIsClampedToWhatTheProcessorSupports) {
    const LONG supported = QueryProcessorLevel();
    struct Case {
        LONG asked;
        LONG expected;
    };
    // A negative request clamps to 0 and a request above the supported level clamps down to it.
    const Case cases[] = {{-3, 0}, {0, 0}, {supported, supported}, {99, supported}};
    for (const auto& c : cases) {
        SelectProcessorLevel(c.asked);
        EXPECT_EQ(CurrentProcessorLevel(), c.expected) << "asked " << c.asked;
    }
    SelectProcessorLevel(supported);
}

TEST(ProcessorLevel, EachLevelUsesItsTable) {
    // Indexed by level: levels 0 and 1 share the SSE2 table, levels 2 and 3 the SSSE3 table.
    const char* expected[] = {"sse2", "sse2", "ssse3", "ssse3", "avx2"};
    for (LONG level = 0; level <= QueryProcessorLevel(); ++level) {
        SelectProcessorLevel(level);
        EXPECT_STREQ(kv::processing::ActiveKernels().name, expected[level]) << "level " << level;
    }
    SelectProcessorLevel(QueryProcessorLevel());
}

}  // namespace
