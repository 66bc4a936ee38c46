// Store files are outside input (a user may edit them): any bytes must parse, with the bad lines
// left out, and the values read must write back to text that parses cleanly to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/RegFile.h"

namespace {

bool SameValues(const kv::registry::ValueTable& a, const kv::registry::ValueTable& b) {
    if (a.Values().size() != b.Values().size()) {
        return false;
    }
    for (const auto& value : a.Values()) {
        const auto* other = b.Find(value.name);
        if (other == nullptr || other->type != value.type || other->data != value.data) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::registry::RegParseResult parsed = kv::registry::ParseRegFile(bytes);
    if (parsed.problems.size() > kv::registry::kMaxReportedProblems ||
        parsed.problemCount < parsed.problems.size()) {
        std::abort();
    }
    std::string text = kv::registry::BeginRegFile();
    for (const auto& section : parsed.sections) {
        kv::registry::AppendRegSection(text, section.key, section.values);
    }
    const kv::registry::RegParseResult again = kv::registry::ParseRegFile(text);
    if (!again.Clean() || again.sections.size() != parsed.sections.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
        if (!SameValues(parsed.sections[i].values, again.sections[i].values)) {
            std::abort();
        }
    }
    return 0;
}
