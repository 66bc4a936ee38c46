// Debug output of the driver. Lines go to a sink: nowhere by default, stderr with --debug,
// or a test's collector.
#pragma once

#include <functional>
#include <string>

#include "platform/kernel/NtTypes.h"

ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace kv::dbg {

using Sink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty sink discards output. Returns the previous sink.
Sink SetSink(Sink sink);
void SetStderrSink();

}  // namespace kv::dbg
