// Every fault the emulated device can be told to show, in one place.
//
// From tests: UsbDevice::InjectFault(text or Fault). From the command line: kvcap --emu-fault
// NAME[=N], several allowed. N is decimal or 0x-prefixed hexadecimal.
//
//   control-timeout[=N]  the Nth control request from now on (default the next) is never
//                        answered; the host sees its time-out
//   control-stall[=N]    the Nth control request from now on (default the next) is stalled
//   max-alt=N            SET_INTERFACE to an alternate setting above N is refused (stalled)
//   i2c-busy             the board's I2C master never finishes a command: its status reads 0x10
//                        (bus busy) and the done bits 0 and 2 never become set
//   i2c-nak=ADDR         the I2C chip at ADDR (8-bit address, either form) never acknowledges;
//                        the master then holds status 0x18 until it is aborted
//
// Counted faults fire once and count every control request the device receives, standard or
// vendor; when both fall on the same request, the time-out wins. max-alt, i2c-busy and i2c-nak
// stay until cleared. The I2C faults belong to the board behind the bridge (emulator/board) and
// need one plugged in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::emu {

enum class FaultKind { ControlTimeout, ControlStall, MaxAlternateSetting, I2cBusy, I2cNoAcknowledge };

struct Fault {
    FaultKind kind = FaultKind::ControlTimeout;
    unsigned value = 1;
};

// "NAME[=N]" as listed above; nothing, with `error` set, for an unknown name or a bad value.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
const char* FaultName(FaultKind kind);
// Faults that the board behind the bridge shows rather than the USB device itself.
bool IsBoardFault(FaultKind kind);

// What the armed faults make of one received control request.
enum class ControlFate { Normal, NeverAnswer, Stall };

// The armed faults of one device. Not locked: the device holds its own lock around it.
class FaultState {
  public:
    void Arm(const Fault& fault);
    void Clear();
    ControlFate OnControlRequest();
    std::optional<unsigned> MaxAlternateSetting() const { return m_maxAlternateSetting; }

  private:
    std::optional<unsigned> m_timeoutCountdown;
    std::optional<unsigned> m_stallCountdown;
    std::optional<unsigned> m_maxAlternateSetting;
};

}  // namespace kv::emu
