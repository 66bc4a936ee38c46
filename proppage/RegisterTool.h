// The register and I2C tool of the device page ("REG DEBUG: "): hexadecimal edits of at most
// 8 digits and READ / WRITE buttons that drive the maintenance items 950-956.
#pragma once

#include "proppage/ItemPort.h"
#include "proppage/PageModel.h"

namespace kv::proppage {

class RegisterTool {
  public:
    static constexpr int kGroup = 19104;
    static constexpr int kIndex = 40001;
    static constexpr int kValue = 40002;
    static constexpr int kSlave = 40003;
    static constexpr int kSub = 40004;
    static constexpr int kData = 40005;
    static constexpr int kI2cRead = 40006;
    static constexpr int kI2cWrite = 40007;
    static constexpr int kRegRead = 40008;
    static constexpr int kRegWrite = 40009;
    static constexpr int kMcuUpdate = 40010;
    static constexpr size_t kMaxDigits = 8;

    // Adds the group, hidden until the hot key shows it.
    static void AddControls(Dialog& dialog);
    // The hot key: the group, its edits and the four READ / WRITE buttons appear ("NONE" stays hidden).
    static void Show(Dialog& dialog);
    // A click on one of the tool's buttons; false when `id` is not one of them.
    static bool OnCommand(int id, Dialog& dialog, ItemPort& items, PageSignals& signals);
};

}  // namespace kv::proppage
