/*
 * Keeps an in-memory trace of emulated USB control requests and data transfers and, once WriteTo
 * has opened a file, also appends each new record to it as one text line. Both lists are capped at
 * kMemoryLimit entries, and the oldest entry is dropped first. Every public method takes m_lock,
 * so records from several threads reach the lists and the file whole and in one order.
 * WriteLineLocked expects that lock to be held already. A failed file write does not fail the
 * record call: the first error is stored and reported later by FileWritten.
 */
#include "emulator/ControlTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv::emu {

std::string FormatControlRecord(const ControlRecord& record) {
    // Example: type 80h, request 06h, value 0100h, index 0, length 18 give "CTRL 80 06 0100 0000
    // 0012", 25 characters, followed by each data byte as " XX".
    char head[40];
    std::snprintf(head, sizeof(head), "CTRL %02X %02X %04X %04X %04X", record.setup.requestType,
                  record.setup.request, record.setup.value, record.setup.index, record.setup.length);
    std::string line(head);
    for (std::uint8_t byte : record.data) {
        char text[4];
        std::snprintf(text, sizeof(text), " %02X", byte);
        line += text;
    }
    return line;
}

std::string FormatTransferRecord(const TransferRecord& record) {
    char line[64];
    if (record.isochronous) {
        std::snprintf(line, sizeof(line), "ISOC %02X %u %u %08X", record.endpoint, record.packets,
                      record.bytes, record.status);
    } else {
        std::snprintf(line, sizeof(line), "BULK %02X %u %08X", record.endpoint, record.bytes, record.status);
    }
    return line;
}

bool ControlTrace::WriteTo(const std::string& path, std::string& error) {
    // Truncates any earlier contents. The file is opened outside the lock, and the move then
    // replaces and closes any file opened before.
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) {
        error = "cannot write the USB trace to '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(m_lock);
    m_file = std::move(file);
    return true;
}

void ControlTrace::WriteLineLocked(const std::string& line) {
    // Flushed per line so that the trace survives a crash of the process.
    m_file << line << '\n' << std::flush;
    // Only the first error is kept; an unset errno is recorded as EIO.
    if (!m_file && m_fileError == 0) {
        m_fileError = errno != 0 ? errno : EIO;
    }
}

void ControlTrace::Record(ControlRecord record) {
    std::lock_guard lock(m_lock);
    if (m_file.is_open()) {
        WriteLineLocked(FormatControlRecord(record));
    }
    m_records.push_back(std::move(record));
    // Drops the oldest entry once the list exceeds kMemoryLimit.
    if (m_records.size() > kMemoryLimit) {
        m_records.pop_front();
    }
}

bool ControlTrace::FileWritten(std::string& error) const {
    std::lock_guard lock(m_lock);
    if (m_fileError == 0) {
        return true;
    }
    error = std::string("the USB trace could not be written: ") + std::strerror(m_fileError);
    return false;
}

void ControlTrace::RecordTransfer(const TransferRecord& record) {
    std::lock_guard lock(m_lock);
    if (m_file.is_open()) {
        WriteLineLocked(FormatTransferRecord(record));
    }
    m_transfers.push_back(record);
    if (m_transfers.size() > kMemoryLimit) {
        m_transfers.pop_front();
    }
}

std::vector<TransferRecord> ControlTrace::Transfers() const {
    std::lock_guard lock(m_lock);
    // Returns a copy taken under the lock, so callers can read it while new records arrive.
    return {m_transfers.begin(), m_transfers.end()};
}

std::vector<ControlRecord> ControlTrace::Records() const {
    std::lock_guard lock(m_lock);
    return {m_records.begin(), m_records.end()};
}

// Formats only control records; transfers are not included.
std::vector<std::string> ControlTrace::Lines() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> lines;
    lines.reserve(m_records.size());
    for (const ControlRecord& record : m_records) {
        lines.push_back(FormatControlRecord(record));
    }
    return lines;
}

// Clears both lists but keeps the open file and any stored write error.
void ControlTrace::Clear() {
    std::lock_guard lock(m_lock);
    m_records.clear();
    m_transfers.clear();
}

}  // namespace kv::emu
