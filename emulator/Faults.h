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
// Streaming faults (the video and audio endpoints):
//   iso-drop=P           P percent of the packets (1-100) are lost on the way: the host sees an
//                        empty packet and the device's data of that interval is gone
//   iso-short=P          P percent of the packets with data arrive cut short (any length below
//                        their own, odd lengths included)
//   iso-odd              the intervals a video field leaves idle carry junk the receiver must
//                        ignore: 3-byte packets with a marker-looking header and odd-length ones
//   iso-error=P          P percent of the packets arrive damaged: an error status and no data
//   stall-after=N        each streaming endpoint halts after N transfers (1 or more); a pipe
//                        reset (CLEAR_FEATURE endpoint halt) lets it run again
//   unplug-after=S       S seconds of platform time (0 or more) after the first streamed packet
//                        the device leaves the bus: every transfer and request fails from then on
//   no-audio-marker      the first audio packet after analog power-on has no 0xFF 0xFF marker
//   field-jitter         every eighth video field (index 8k+5) is one line short
//
// Counted faults fire once and count every control request the device receives, standard or
// vendor; when both fall on the same request, the time-out wins. max-alt, i2c-busy, i2c-nak and
// the streaming faults stay until cleared. Percentages are drawn from a fixed-seed generator, so a
// run repeats. The I2C faults belong to the board behind the bridge (emulator/board) and need one
// plugged in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::emu {

enum class FaultKind {
    ControlTimeout,
    ControlStall,
    MaxAlternateSetting,
    I2cBusy,
    I2cNoAcknowledge,
    IsoDrop,
    IsoShort,
    IsoOdd,
    IsoError,
    StallAfter,
    UnplugAfter,
    NoAudioMarker,
    FieldJitter,
};

struct Fault {
    FaultKind kind = FaultKind::ControlTimeout;
    unsigned value = 1;
};

// "NAME[=N]" as listed above; nothing, with `error` set, for an unknown name or a bad value.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
const char* FaultName(FaultKind kind);
// Faults that the board behind the bridge shows rather than the USB device itself.
bool IsBoardFault(FaultKind kind);

// The armed streaming faults.
struct StreamFaults {
    unsigned dropPercent = 0;
    unsigned shortPercent = 0;
    unsigned errorPercent = 0;
    bool oddPackets = false;
    std::optional<unsigned> stallAfterTransfers;
    std::optional<unsigned> unplugAfterSeconds;
    bool noAudioMarker = false;
    bool fieldJitter = false;
};

// What the armed faults make of one received control request.
enum class ControlFate { Normal, NeverAnswer, Stall, Gone };

// The armed faults of one device. Not locked: the device holds its own lock around it.
class FaultState {
  public:
    void Arm(const Fault& fault);
    void Clear();
    ControlFate OnControlRequest();
    std::optional<unsigned> MaxAlternateSetting() const { return m_maxAlternateSetting; }
    const StreamFaults& Stream() const { return m_stream; }

  private:
    StreamFaults m_stream;
    std::optional<unsigned> m_timeoutCountdown;
    std::optional<unsigned> m_stallCountdown;
    std::optional<unsigned> m_maxAlternateSetting;
};

}  // namespace kv::emu
