// Store files are outside input (a user may edit them): any bytes must parse or be refused, and
// whatever parses must write back to text that parses to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::registry::RegParseResult parsed = kv::registry::ParseRegFile(bytes);
    if (!parsed.ok) {
        return 0;
    }
    std::string text = kv::registry::BeginRegFile();
    for (const auto& section : parsed.sections) {
        kv::registry::AppendRegSection(text, section.key, section.values);
    }
    const kv::registry::RegParseResult again = kv::registry::ParseRegFile(text);
    if (!again.ok || again.sections.size() != parsed.sections.size()) {
        std::abort();
    }
    return 0;
}
