// One fuzz input run through the driver's register access protocol: the board behind the bridge
// answers, but every vendor request may instead be refused, broken off, answered short, answered
// with bytes from the input (register values, I2C status) or left unanswered, as the input says.
// Shared by the fuzz target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Runs the input; empty when every check held, else what went wrong. Sets the platform clock's
// speed (time-outs cost microseconds) and silences the debug output.
std::string RunBoardInput(const std::uint8_t* data, std::size_t size);

}  // namespace kv::fuzz
