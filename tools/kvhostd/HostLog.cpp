/*
 * Formats each log line as text or as one compact JSON object, stamped with UTC time to the
 * second, and writes it to standard error under a lock so that lines from concurrent threads never
 * interleave.
 */
#include "tools/kvhostd/HostLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kvhostd {

namespace {

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

void HostLog::Event(const std::string& event, const std::string& message) {
    Write(event, nullptr, message);
}

void HostLog::PeerEvent(const std::string& event, const PeerCredentials& peer, const std::string& message) {
    Write(event, &peer, message);
}

void HostLog::Write(const std::string& event, const PeerCredentials* peer, const std::string& message) {
    std::string line;
    if (m_json) {
        nlohmann::json entry = {{"time", Now()}, {"event", event}, {"message", message}};
        if (peer != nullptr) {
            entry["uid"] = peer->uid;
            entry["pid"] = peer->pid;
        }
        // Indent -1 keeps the object on one line, and the replace handler substitutes invalid
        // UTF-8 in a message instead of throwing from the dump.
        line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = Now() + " kvhostd " + event;
        if (peer != nullptr) {
            line += " uid=" + std::to_string(peer->uid) + " pid=" + std::to_string(peer->pid);
        }
        line += ": " + message;
    }
    // Only the write is locked; the line is built beforehand, so threads format in parallel.
    std::lock_guard lock(m_lock);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace kvhostd
