// A started device and the driver's maintenance entry, step by step: each step's outcome says
// what failed, a bus transfer the driver could not complete included.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/StartedDevice.h"

namespace kvcap {

class MaintenanceSession {
  public:
    Outcome Start(const GlobalOptions& options);
    // One operation; its failure, with `what` naming it for the user.
    Outcome Run(KV_REGISTER_ACCESS& access, const std::string& what);
    Outcome Run(KV_REGISTER_OPERATION operation, const std::string& what, ULONG word = 0,
                LONG* result = nullptr);
    // Rewinds the EEPROM cursor and reads words until it stands at `address`.
    Outcome SeekEeprom(ULONG address);
    Outcome ReadEepromWords(ULONG address, ULONG count, std::vector<ULONG>& words);
    // The board-memory key the device holds (CustomDebugBoardMemoryWriteKeyProperty).
    std::optional<ULONG> BoardMemoryKey() const;
    // Closes the device; the first failure of `outcome` and the close.
    Outcome Close(Outcome outcome);

  private:
    std::unique_ptr<StartedDevice> m_device;
};

}  // namespace kvcap
