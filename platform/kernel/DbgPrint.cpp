/*
 * Formats printf-style debug output into a string and hands it to one replaceable sink, under a
 * lock it shares with SetSink.
 */
#include "platform/kernel/DbgPrint.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex g_sinkLock;
kv::dbg::Sink g_sink;

}  // namespace

ULONG DbgPrint(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    // The first vsnprintf only measures the text and consumes its list, so it gets a copy and the
    // original is kept for the real formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // When the text is empty or the format fails, the sink still receives an empty string.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    // The sink runs while this lock is held, so a sink must not call DbgPrint or SetSink.
    std::lock_guard lock(g_sinkLock);
    if (g_sink) {
        g_sink(text);
    }
    return 0;
}

namespace kv::dbg {

Sink SetSink(Sink sink) {
    std::lock_guard lock(g_sinkLock);
    Sink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

void SetStderrSink() {
    SetSink([](const std::string& line) { std::fputs(line.c_str(), stderr); });
}

}  // namespace kv::dbg
