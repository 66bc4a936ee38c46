// The record of the control requests an emulated device receives, kept in memory for tests and,
// when a file is given (kvcap --trace-usb FILE), written one line per request:
//
//   CTRL <bmRequestType> <bRequest> <wValue> <wIndex> <wLength> [<data bytes>]
//
// in uppercase hexadecimal, two digits for the first two fields, four for the next three, then
// the data bytes as two-digit hex separated by spaces: the bytes sent for host-to-device requests,
// the bytes returned for device-to-host requests (none when the request was stalled or never
// answered).
//
// Completed transfers on the streaming pipes are written to the same file, one line each:
//
//   ISOC <endpoint> <packets> <bytes> <status>
//   BULK <endpoint> <bytes> <status>
//
// endpoint the address as two uppercase hex digits, packets and bytes (all bytes received by the
// transfer) in decimal, status the USBD status the host controller gave the transfer as eight
// uppercase hex digits (00000000 success, C0010000 cancelled, C0007000 device gone, ...).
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

struct TransferRecord {
    bool isochronous = true;
    std::uint8_t endpoint = 0;
    std::uint32_t packets = 0;
    std::uint32_t bytes = 0;
    std::uint32_t status = 0;
};

// One trace line, without the line end.
std::string FormatControlRecord(const ControlRecord& record);
std::string FormatTransferRecord(const TransferRecord& record);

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
    void RecordTransfer(const TransferRecord& record);
    std::vector<ControlRecord> Records() const;
    // The control requests' lines.
    std::vector<std::string> Lines() const;
    std::vector<TransferRecord> Transfers() const;
    void Clear();

  private:
    void WriteLineLocked(const std::string& line);

    mutable std::mutex m_lock;
    std::deque<ControlRecord> m_records;
    std::deque<TransferRecord> m_transfers;
    std::ofstream m_file;
    int m_fileError = 0;  // errno of the first line that did not reach the file
};

}  // namespace kv::emu
