// The frame pipeline's benchmarks (FramePipelineBench.cpp) and the ratios they should keep to the
// memcpy yardstick of the same run.
#pragma once

#include <vector>

#include "bench/RatioReporter.h"

namespace kv::bench {

std::vector<RatioReporter::Goal> FramePipelineGoals();

}  // namespace kv::bench
