/*
 * Checks QueryProcessorLevel against MachineLevel, an oracle built on compiler builtins, and
 * checks the selection logic. A requested level is clamped into the range 0 to the supported
 * level, and each level picks a named kernel table. The selection is process state, so tests that
 * change it restore the detected level at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/processing/PrimitiveKernels.h"
#include "driver/processing/ProcessorLevel.h"
#include "tests/processing/machine_level.h"

namespace {

TEST(ProcessorLevel, CpuidLeafZeroNamesTheVendor) {
    // The copies below read the slots as EAX, EBX, ECX, EDX.
    ULONG registers[4] = {};
    QueryCpuid(0, 0, registers);
    // EAX of leaf 0 reports the highest standard leaf.
    EXPECT_GE(registers[0], 1u);
    // The vendor string is EBX, EDX, ECX: twelve printable characters.
    char vendor[13] = {};
    std::memcpy(vendor, &registers[1], 4);
    std::memcpy(vendor + 4, &registers[3], 4);
    std::memcpy(vendor + 8, &registers[2], 4);
    for (char c : std::string(vendor)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    }
    EXPECT_EQ(std::strlen(vendor), 12u);
}

// Both directions: a level the processor lacks is never reported, and one it has is never missed.
TEST(ProcessorLevel, LevelIsTheHighestTheMachineSupports) {
    EXPECT_EQ(QueryProcessorLevel(), kv::processing::test::MachineLevel());
}

TEST(ProcessorLevel, SelectionIsClampedToWhatTheProcessorSupports) {
    const LONG supported = kv::processing::test::MachineLevel();
    struct Case {
        LONG asked;
        LONG expected;
    };
    // Negative requests clamp to 0, and requests above the machine's level clamp down to it.
    const Case cases[] = {{-3, 0}, {0, 0}, {supported, supported}, {99, supported}};
    for (const auto& c : cases) {
        SelectProcessorLevel(c.asked);
        EXPECT_EQ(CurrentProcessorLevel(), c.expected) << "asked " << c.asked;
    }
    SelectProcessorLevel(supported);
}

TEST(ProcessorLevel, EachLevelUsesItsTable) {
    // The array is indexed by level: levels 0 and 1 share the SSE2 table, 2 and 3 the SSSE3 one,
    // and level 4 uses AVX2. The loop stops at the machine's level, so no table the processor
    // cannot run is ever selected.
    const char* expected[] = {"sse2", "sse2", "ssse3", "ssse3", "avx2"};
    for (LONG level = 0; level <= kv::processing::test::MachineLevel(); ++level) {
        SelectProcessorLevel(level);
        EXPECT_STREQ(kv::processing::ActiveKernels().name, expected[level]) << "level " << level;
    }
    // Restores the detected level for the tests that follow.
    SelectProcessorLevel(QueryProcessorLevel());
}

}  // namespace
