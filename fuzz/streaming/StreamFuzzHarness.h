// One fuzz input run as a hostile device: completed transfers whose packet descriptors, packet
// count, transfer length, status and payload bytes all come from the input, walked as the
// completion routine walks them and handed to the video and audio demultiplexers with streams of
// input-chosen geometry. Shared by the fuzz target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Runs the input; empty when every check held, else what went wrong. Buffers are sized exactly,
// so a read or write past one is caught by the address sanitizer.
std::string RunStreamInput(const std::uint8_t* data, std::size_t size);

}  // namespace kv::fuzz
