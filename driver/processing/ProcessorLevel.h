// The processor level of the media primitives: 0 baseline (SSE2), 1 SSE3, 2 SSSE3, 3 SSE4.1,
// 4 AVX enabled by the operating system together with AVX2. The driver entry calls
// SelectProcessorLevel(QueryProcessorLevel()) once at load.
#pragma once

#include "platform/kernel/NtTypes.h"

inline constexpr LONG kHighestProcessorLevel = 4;

// Thin CPUID wrapper: registers = EAX, EBX, ECX, EDX of leaf/subleaf.
void QueryCpuid(ULONG leaf, ULONG subleaf, ULONG registers[4]);

// The highest level this processor and its operating system support (first match from 4 down).
LONG QueryProcessorLevel();

// Chooses the implementation table of every primitive, process-wide. A level above what the
// processor supports is lowered to the supported one, and a negative one is taken as 0.
void SelectProcessorLevel(LONG level);

// The level in use; 0 until SelectProcessorLevel is called.
LONG CurrentProcessorLevel();
