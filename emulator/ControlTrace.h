// The record of the control requests an emulated device receives, kept in memory for tests and,
// when a file is given (kvcap --trace-usb FILE), written one line per request:
//
//   CTRL <bmRequestType> <bRequest> <wValue> <wIndex> <wLength> [<data bytes>]
//
// in uppercase hexadecimal, two digits for the first two fields, four for the next three, then
// the data bytes as two-digit hex separated by spaces: the bytes sent for host-to-device requests,
// the bytes returned for device-to-host requests (none when the request was stalled or never
// answered).
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/Wire.h"

namespace kv::emu {

struct ControlRecord {
    Setup setup;
    std::vector<std::uint8_t> data;
};

// One trace line, without the line end.
std::string FormatControlRecord(const ControlRecord& record);

class ControlTrace {
  public:
    // Memory keeps the most recent records up to this count; the file keeps every line.
    static constexpr std::size_t kMemoryLimit = 65536;

    // Starts writing lines to `path`, replacing what it held; false with `error` when it cannot
    // be opened.
    bool WriteTo(const std::string& path, std::string& error);
    void Record(ControlRecord record);
    // Whether every line reached the file (true without one); `error` says why not.
    bool FileWritten(std::string& error) const;
    std::vector<ControlRecord> Records() const;
    std::vector<std::string> Lines() const;
    void Clear();

  private:
    mutable std::mutex m_lock;
    std::deque<ControlRecord> m_records;
    std::ofstream m_file;
    int m_fileError = 0;  // errno of the first line that did not reach the file
};

}  // namespace kv::emu
