/*
 * Brings a known board up. InitializeHardware looks up the model's traits, then ProgramBoard
 * resets the bridge, clears the audio start state and settles the general control register. It
 * then loads the bridge setup, runs the model's power sequence and programs the PL4460, the
 * decoder or both. Register steps go through WriteAndSettle, which waits after each successful
 * write and stops its chain at the first failure. InitializeHardware calls StartSupervision on
 * every outcome. Only a fully programmed board gets the EEPROM selected as I2C slave, the
 * start-done bit and, with selective suspend enabled, an idle request.
 */
#include "driver/hardware/Initialization.h"

#include <algorithm>
#include <span>

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/Pl4460.h"
#include "driver/hardware/RegisterSequence.h"
#include "driver/hardware/Supervision.h"
#include "driver/usb/RegisterAccess.h"
#include "driver/usb/Usb.h"

namespace {

constexpr LONG SETTLE_MS = 100;
constexpr UCHAR DECODER_REVISION_59 = 0x59;

// The bridge comes out of reset with its EEPROM write-protected...
constexpr BRIDGE_WRITE kBridgeReset[] = {
    {0x001, 0x01}, {0x002, 0xFF}, {0x003, 0x03}, {0x000, 0x00}, {0x001, 0x01},
};

// ...and, once the general control register has settled, gets its clocks, the audio interface,
// the default capture window and capture control.
constexpr BRIDGE_WRITE kBridgeSetup[] = {
    {0x00D, 0x00}, {0x00F, 0x00}, {0x018, 0x10}, {0x01B, 0x0E}, {0x01C, 0x46}, {0x01A, 0x14}, {0x019, 0x00},
    {0x300, 0x12}, {0x350, 0x41}, {0x351, 0x00}, {0x352, 0x00}, {0x353, 0x00}, {0x300, 0x80}, {0x018, 0x10},
    {0x103, 0x00}, {0x110, 0x03}, {0x111, 0x00}, {0x112, 0x02}, {0x113, 0x00}, {0x114, 0xA3}, {0x115, 0x05},
    {0x116, 0xF2}, {0x117, 0x00}, {0x100, 0x33}, {0x202, 0x08},
};

constexpr CHIP_WRITE kDecoderSetup[] = {
    {0x06, 0x00}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x14}, {0x09, 0xF2}, {0x0A, 0x0B},
    {0x0B, 0xD2}, {0x19, 0xDE}, {0x1A, 0x0F}, {0x1B, 0x00}, {0x28, 0x0E}, {0x29, 0x03},
    {0x2D, 0x07}, {0x2F, 0x06}, {0x4C, 0x0D}, {0x55, 0x00}, {0x6B, 0x26}, {0x6C, 0x36},
    {0x6D, 0xF0}, {0x6E, 0x28}, {0x06, 0x80}, {0x6F, 0x98}, {0x64, 0x55}, {0x06, 0x80},
};

// A failed write returns false at once, without the wait.
bool WriteAndSettle(CDevice* pDevice, USHORT reg, UCHAR value, LONG waitMs = SETTLE_MS) {
    if (!WriteRegister(pDevice, reg, value)) {
        return false;
    }
    DelayMs(waitMs);
    return true;
}

// Steps bits 3 and 4 of the general control register; `control` is its value after the reset and
// becomes the value with both bits set.
bool StepPower(CDevice* pDevice, UCHAR& control) {
    // Each write is followed by 100 ms, and the chain stops at the first failure, leaving
    // `control` as it was read. Bit 4 is cleared, set, then kept while bit 3 is cleared.
    if (!WriteAndSettle(pDevice, BRIDGE_POWER_CONTROLLER, 0x00) ||
        !WriteAndSettle(pDevice, BRIDGE_POWER_50C, 0x01) ||
        !WriteAndSettle(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control & ~GENERAL_STEP_BIT_4)) ||
        !WriteAndSettle(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control | GENERAL_STEP_BIT_4)) ||
        !WriteAndSettle(pDevice, GENERAL_CONTROL,
                        static_cast<UCHAR>((control & ~GENERAL_STEP_BIT_3) | GENERAL_STEP_BIT_4))) {
        return false;
    }
    // Both step bits end set, and the caller keeps this value. The six writes take 600 ms in all.
    control = static_cast<UCHAR>(control | GENERAL_STEP_BIT_3 | GENERAL_STEP_BIT_4);
    return WriteAndSettle(pDevice, GENERAL_CONTROL, control);
}

// Ramps the power controller in 0x500 and pulses bit 3 of the general control register.
bool RampPower(CDevice* pDevice, UCHAR control) {
    // Eight writes take 850 ms in all, including the 150 ms hold at 0x8C. `control` is a copy, so
    // the caller's value is unchanged, and the register ends with bit 3 set.
    return WriteAndSettle(pDevice, BRIDGE_POWER_CONTROLLER, 0x84) &&
           WriteAndSettle(pDevice, BRIDGE_POWER_CONTROLLER, 0x8C) &&
           WriteAndSettle(pDevice, BRIDGE_POWER_CONTROLLER, 0x9C) &&
           WriteAndSettle(pDevice, BRIDGE_POWER_CONTROLLER, 0x8C, 150) &&
           WriteAndSettle(pDevice, BRIDGE_POWER_506, 0x01) &&
           WriteAndSettle(pDevice, BRIDGE_POWER_507, 0x00) &&
           WriteAndSettle(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control & ~GENERAL_STEP_BIT_3)) &&
           WriteAndSettle(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control | GENERAL_STEP_BIT_3));
}

// PowerNone, and any value outside the three cases, succeeds without a write.
bool SequencePower(CDevice* pDevice, MODEL_POWER power, UCHAR& control) {
    switch (power) {
        case PowerStepBits:
            return StepPower(pDevice, control);
        case PowerRampController:
            return RampPower(pDevice, control);
        case PowerNone:
            break;
    }
    return true;
}

bool InitializeDecoder(CDevice* pDevice) {
    // TRUE only when the revision register reads 0x59; any other value leaves FALSE.
    pDevice->m_bDecoderRevision =
        ReadDecoderRegister(pDevice, DECODER_REVISION) == DECODER_REVISION_59 ? TRUE : FALSE;
    return WriteDecoderSequence(pDevice, kDecoderSetup) != FALSE;
}

bool ProgramBoard(CDevice* pDevice, const MODEL_TRAITS& model) {
    if (!WriteBridgeSequence(pDevice, kBridgeReset)) {
        return false;
    }
    // Resetting to AUDIO_START_WAITING lets NoteAudioData report the first audio data after this
    // start again.
    StoreShared(pDevice->CustomAnalogVideoLockCountProperty, ULONG{0});
    if (!WriteRegister(pDevice, GENERAL_CONTROL, 0x20)) {
        return false;
    }
    DelayMs(SETTLE_MS);
    // This is read after the 100 ms settle, and StepPower derives every general-control write from
    // it.
    UCHAR control = ReadRegister(pDevice, GENERAL_CONTROL);
    if (!WriteBridgeSequence(pDevice, kBridgeSetup)) {
        return false;
    }
    if (!SequencePower(pDevice, model.Power, control)) {
        return false;
    }
    ClearBridgeBits(pDevice, I2C_BUS_CONTROL_REGISTER, 0x01);
    // The PL4460-only board skips the decoder revision and setup. On the shared board, the PL4460
    // is programmed before the decoder.
    if (model.Pl4460 == Pl4460Alone) {
        InitializePL4460(pDevice);
        return true;
    }
    if (model.Pl4460 == Pl4460BesideDecoder) {
        InitializePL4460(pDevice);
    }
    return InitializeDecoder(pDevice);
}

}  // namespace

NTSTATUS InitializeHardware(CDevice* pDevice) {
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    if (model.Decoder == DecoderNone) {
        // Not a board this start-up knows: touch nothing.
        StartSupervision(pDevice);
        return STATUS_UNSUCCESSFUL;
    }
    // A failure returns before the I2C slave, bus-control and start-done writes, so the board is
    // left without them.
    if (!ProgramBoard(pDevice, model)) {
        StartSupervision(pDevice);
        return STATUS_IO_DEVICE_ERROR;
    }
    // The EEPROM stays selected as the I2C slave between transactions.
    WriteRegister(pDevice, I2C_SLAVE_REGISTER, I2C_EEPROM_ADDRESS);
    // Bit 0 of the bus control register, cleared in ProgramBoard before the chips were programmed,
    // is set again only here.
    SetBridgeBits(pDevice, I2C_BUS_CONTROL_REGISTER, 0x01);
    SetBridgeBits(pDevice, BRIDGE_START_DONE, 0x08);
    // The idle request is submitted only after the supervision thread has been restarted.
    StartSupervision(pDevice);
    if ((pDevice->CustomUsbSelectiveSuspendEnableProperty & SETTING_VALUE_MASK) != 0) {
        SubmitIdleRequest(pDevice);
    }
    return STATUS_SUCCESS;
}
