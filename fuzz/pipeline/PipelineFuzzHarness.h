// One fuzz input run through a video pin's frame pipeline: settings (standard, patch flags,
// deinterlace mode, mirror, VBI), the pin's geometry (planned or arbitrary), channel 0's
// deinterlacer buffers (fitting, of another size or none) and a run of bounce buffers whose
// header, claimed size and client buffer size all come from the input. Shared by the fuzz target
// and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Runs the input; empty when every check held, else what went wrong. Bounce and client buffers are
// sized exactly as claimed, so a read or write past one is caught by the address sanitizer.
std::string RunPipelineInput(const std::uint8_t* data, std::size_t size);

}  // namespace kv::fuzz
