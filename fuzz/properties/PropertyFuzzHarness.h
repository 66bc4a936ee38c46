// One fuzz input run as an application's property request on a started emulated device: the
// input picks the filter or one of its pins, the set, the item, the flags, the request and value
// lengths and the bytes. Shared by the fuzz target and the test that replays its kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Runs the input; empty when every check held, else what went wrong. Request and value buffers
// are exactly the lengths asked, so a read or write past one is caught by the address sanitizer.
std::string RunPropertyInput(const std::uint8_t* data, std::size_t size);

}  // namespace kv::fuzz
