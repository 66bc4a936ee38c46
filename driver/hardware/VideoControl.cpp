/*
 * Programs the video chips for the user's standard, picture controls and input. The analog decoder
 * is programmed through its registers and the PL4460 through its setter functions, and the capture
 * window is set through ProgramCaptureWindow. Each public operation brackets its chip writes with
 * StopSupervision and StartSupervision, so no supervision pass runs between them. The analog
 * stream power count decides how much gets programmed. SetVideoFormat and SetVbiStreamOpen only
 * publish values in the device context for later programming.
 */
#include "driver/hardware/VideoControl.h"

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/CaptureWindow.h"
#include "driver/hardware/Pl4460.h"
#include "driver/hardware/RegisterSequence.h"
#include "driver/hardware/Supervision.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"
#include "platform/ks/KsFormats.h"

namespace {

constexpr UCHAR MODE_BIT_3 = 0x08;
constexpr UCHAR MODE_BIT_4 = 0x10;
constexpr ULONG SECAM_FIRST = 0x1000;
constexpr ULONG SECAM_LAST = 0x80000;
constexpr ULONG PAL_N_COMBO = 0x100000;
constexpr ULONG PAL_BDGHI = 0x1F0;

// A nonzero count means at least one stream of the analog path has powered it.
bool IsPowered(const CDevice* pDevice) {
    return LoadShared(pDevice->m_nAnalogCaptureStreamPowerReference) != 0;
}

ULONG Setting(ULONG value) {
    return value & SETTING_VALUE_MASK;
}

// The decoder's code for a standard in register 0x1C; 0 for a value that is not one listed
// standard.
UCHAR StandardCode(ULONG standard) {
    // Zero, several bits and a bit of neither line class are rejected first, so the tests below
    // each see a single bit.
    if (StandardClassOf(standard) == STANDARD_CLASS::None) {
        return 0;
    }
    if (standard == KS_AnalogVideo_NTSC_M || standard == KS_AnalogVideo_NTSC_M_J) {
        return 0x08;
    }
    if (standard == KS_AnalogVideo_NTSC_433) {
        return 0x0B;
    }
    // Any of the five bits in 0x1F0 gets code 0x09.
    if ((standard & PAL_BDGHI) != 0) {
        return 0x09;
    }
    if (standard == KS_AnalogVideo_PAL_M) {
        return 0x0C;
    }
    if (standard == KS_AnalogVideo_PAL_N) {
        return 0x0D;
    }
    if (standard == KS_AnalogVideo_PAL_60) {
        return 0x0F;
    }
    // Because the value has a single bit, the range test matches exactly the bits from 0x1000 to
    // 0x80000; for example, 0x4000 gives 0x0A.
    if ((standard >= SECAM_FIRST && standard <= SECAM_LAST) || standard == PAL_N_COMBO) {
        return 0x0A;
    }
    return 0;
}

// Registers 0x1C and 0x0C; `mode` is the value 0x0C held. A standard that is not one listed
// writes nothing.
bool WriteStandardRegisters(CDevice* pDevice, ULONG standard, UCHAR mode) {
    const UCHAR code = StandardCode(standard);
    // A zero code counts as success with nothing written, so callers report STATUS_SUCCESS for it.
    if (code == 0) {
        return true;
    }
    // NTSC_M, NTSC_433, PAL_M and PAL_N set both bits 3 and 4; every other listed standard sets
    // bit 3 and clears bit 4. For example, mode 0x12 becomes 0x1A for NTSC_M and 0x0A for PAL_60.
    const bool bothBits = standard == KS_AnalogVideo_NTSC_M || standard == KS_AnalogVideo_NTSC_433 ||
                          standard == KS_AnalogVideo_PAL_M || standard == KS_AnalogVideo_PAL_N;
    const UCHAR newMode = bothBits ? static_cast<UCHAR>(mode | MODE_BIT_3 | MODE_BIT_4)
                                   : static_cast<UCHAR>((mode & ~MODE_BIT_4) | MODE_BIT_3);
    // Short-circuit evaluation skips the mode write when the standard write fails.
    return WriteDecoderRegister(pDevice, DECODER_STANDARD, code) &&
           WriteDecoderRegister(pDevice, DECODER_STANDARD_MODE, newMode);
}

UCHAR ReadDecoderByte(CDevice* pDevice, UCHAR reg) {
    return static_cast<UCHAR>(ReadDecoderRegister(pDevice, reg) & 0xFF);
}

// The decoder's timing for the standard class; results are not checked.
void WriteClassTiming(CDevice* pDevice, ULONG standard, STANDARD_CLASS standardClass) {
    if (standardClass == STANDARD_CLASS::None) {
        return;
    }
    // The old values are read first so that only the upper nibble of 0x07 and bit 4 of 0x55
    // change.
    const UCHAR old07 = ReadDecoderByte(pDevice, 0x07);
    const UCHAR old55 = ReadDecoderByte(pDevice, 0x55);
    const bool revision = pDevice->m_bDecoderRevision != FALSE;
    const bool pl4460Beside = ModelTraitsOf(pDevice).Pl4460 == Pl4460BesideDecoder;
    if (standardClass == STANDARD_CLASS::Hz60) {
        const bool pal60 = standard == KS_AnalogVideo_PAL_60;
        WriteDecoderRegister(pDevice, 0x07, static_cast<UCHAR>(old07 & 0x0F));
        WriteDecoderRegister(pDevice, 0x08, 0x12);
        WriteDecoderRegister(pDevice, 0x09, 0xF4);
        WriteDecoderRegister(pDevice, 0x0B, 0xD2);
        WriteDecoderRegister(pDevice, 0x55, static_cast<UCHAR>(old55 | 0x10));
        // PAL_60 gets 0x01 or 0x09 and the other 60 Hz standards get 0x0B or 0x12; the first value
        // of each pair applies when m_bDecoderRevision is set.
        WriteDecoderRegister(pDevice, 0x0A, pal60 ? (revision ? 0x01 : 0x09) : (revision ? 0x0B : 0x12));
        // With a PL4460 beside the decoder, 0x08 and 0x0A are written again with its values,
        // overriding those above.
        if (pl4460Beside) {
            WriteDecoderRegister(pDevice, 0x08, 0x14);
            WriteDecoderRegister(pDevice, 0x0A, pal60 ? 0x09 : 0x13);
        }
        return;
    }
    WriteDecoderRegister(pDevice, 0x07, static_cast<UCHAR>((old07 & 0x0F) | 0x10));
    WriteDecoderRegister(pDevice, 0x08, 0x18);
    WriteDecoderRegister(pDevice, 0x09, 0x24);
    WriteDecoderRegister(pDevice, 0x0A, revision ? 0x06 : 0x0F);
    WriteDecoderRegister(pDevice, 0x0B, 0xD2);
    WriteDecoderRegister(pDevice, 0x55, static_cast<UCHAR>(old55 & 0xEF));
    // For 50 Hz, 0x08 is rewritten with the same 0x18, and 0x0A becomes 0x0F whatever the
    // revision.
    if (pl4460Beside) {
        WriteDecoderRegister(pDevice, 0x08, 0x18);
        WriteDecoderRegister(pDevice, 0x0A, 0x0F);
    }
}

// The PL4460's modes from the filter choices of channel 0 and its window.
void ProgramPl4460Modes(CDevice* pDevice, STANDARD_CLASS standardClass) {
    // Takes the supervision lock itself, so callers must not hold it: a second StopSupervision
    // would wait on the semaphore forever.
    StopSupervision(pDevice);
    // Variant 0 applies when the PL4460 stands alone and 1 otherwise; a nonzero demise or denoise
    // choice maps to mode 0, and zero maps to mode 3.
    SetPL4460Variant(pDevice, ModelTraitsOf(pDevice).Pl4460 == Pl4460Alone ? 0 : 1);
    SetPL4460Demise(pDevice, Setting(pDevice->CustomAnalogVideoDemiseTypeProperty[0]) != 0 ? 0 : 3);
    SetPL4460Denoise(pDevice, Setting(pDevice->CustomAnalogVideoDenoiseTypeProperty[0]) != 0 ? 0 : 3);
    // With no video format (width 0) the height counts as 480 and takes the full-frame branch.
    const ULONG height =
        LoadShared(pDevice->m_nVideoFormatWidth) != 0 ? LoadShared(pDevice->m_nVideoFormatHeight) : 480;
    // The half-frame heights fix mode 2. Heights outside the four listed values, such as 360,
    // leave the deinterlacer untouched.
    if (height == 240 || height == 288) {
        SetPL4460Deinterlace(pDevice, 2);
    } else if (height == 480 || height == 576) {
        // Choices 0-3 map to modes 3-0; any other choice leaves the deinterlacer as it is.
        const ULONG choice = Setting(pDevice->CustomAnalogVideoDeinterlaceTypeProperty[0]);
        // For example, choice 1 at height 576 gives mode 2.
        if (choice <= 3) {
            SetPL4460Deinterlace(pDevice, 3 - choice);
        }
    }
    ProgramCaptureWindow(pDevice, standardClass, WINDOW_PATH::Pl4460);
    StartSupervision(pDevice);
}

// Index into the per-channel tables; a sub-channel beyond them counts as channel 0.
ULONG ActiveChannel(const CDevice* pDevice) {
    const ULONG channel = Setting(LoadShared(pDevice->CustomAnalogActiveSubChannelNumberProperty));
    return channel < SETTING_CHANNELS ? channel : 0;
}

}  // namespace

NTSTATUS SetVideoStandardAndWindow(CDevice* pDevice, ULONG standard) {
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    const STANDARD_CLASS standardClass = StandardClassOf(standard);
    // Unpowered: only the standard registers are written, after bit 0 of the I2C bus control
    // register is cleared. Class timing and the capture window are not programmed on this path.
    if (!IsPowered(pDevice)) {
        StopSupervision(pDevice);
        ClearBridgeBits(pDevice, I2C_BUS_CONTROL_REGISTER, 0x01);
        const UCHAR mode = ReadDecoderByte(pDevice, DECODER_STANDARD_MODE);
        const bool written = WriteStandardRegisters(pDevice, standard, mode);
        StartSupervision(pDevice);
        // Supervision restarts before the result is returned, on success and on failure alike.
        return written ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    }
    // Models without the analog decoder go straight to the PL4460 step; a model with neither chip
    // writes nothing and reports success.
    if (model.Decoder == DecoderAnalog) {
        StopSupervision(pDevice);
        const UCHAR mode = ReadDecoderByte(pDevice, DECODER_STANDARD_MODE);
        // A failed standard write skips the timing and the window but still restarts the thread.
        if (!WriteStandardRegisters(pDevice, standard, mode)) {
            StartSupervision(pDevice);
            return STATUS_IO_DEVICE_ERROR;
        }
        // Timing results are not checked, so a failure there still ends in STATUS_SUCCESS.
        WriteClassTiming(pDevice, standard, standardClass);
        ProgramCaptureWindow(pDevice, standardClass, WINDOW_PATH::Decoder);
        StartSupervision(pDevice);
    }
    // This runs after the decoder block has restarted supervision, because ProgramPl4460Modes
    // takes the lock on its own.
    if (model.Pl4460 != Pl4460None) {
        ProgramPl4460Modes(pDevice, standardClass);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ApplyPictureControls(CDevice* pDevice) {
    // While unpowered nothing is written and success is returned; the stored settings are left as
    // they are.
    if (!IsPowered(pDevice)) {
        return STATUS_SUCCESS;
    }
    const MODEL_DECODER decoder = ModelTraitsOf(pDevice).Decoder;
    if (decoder == DecoderAnalog) {
        // The decoder uses the active sub-channel's controls, while the PL4460 branch always uses
        // channel 0.
        const ULONG c = ActiveChannel(pDevice);
        // Brightness and hue are written as offsets from 128, so a setting of 128 writes 0 and 100
        // writes 0xE4. Saturation goes to both 0x13 and 0x14. Sharpness keeps its top four bits
        // below the fixed 0x50.
        const CHIP_WRITE writes[] = {
            {0x10, static_cast<UCHAR>(pDevice->AnalogVideoProcAmpBrightnessProperty[c] - 128)},
            {0x11, static_cast<UCHAR>(pDevice->AnalogVideoProcAmpContrastProperty[c])},
            {0x13, static_cast<UCHAR>(pDevice->AnalogVideoProcAmpSaturationProperty[c])},
            {0x14, static_cast<UCHAR>(pDevice->AnalogVideoProcAmpSaturationProperty[c])},
            {0x15, static_cast<UCHAR>(pDevice->AnalogVideoProcAmpHueProperty[c] - 128)},
            {0x12,
             static_cast<UCHAR>(0x50 | ((pDevice->AnalogVideoProcAmpSharpnessProperty[c] >> 4) & 0x0F))},
        };
        StopSupervision(pDevice);
        // Stops at the first failed write and leaves the earlier writes applied.
        const BOOLEAN written = WriteDecoderSequence(pDevice, writes);
        StartSupervision(pDevice);
        return written ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    }
    if (decoder == DecoderPl4460) {
        StopSupervision(pDevice);
        // Each value passes through Setting, which drops the bits outside SETTING_VALUE_MASK.
        SetPL4460Brightness(pDevice, Setting(pDevice->AnalogVideoProcAmpBrightnessProperty[0]));
        SetPL4460Contrast(pDevice, Setting(pDevice->AnalogVideoProcAmpContrastProperty[0]));
        SetPL4460Hue(pDevice, Setting(pDevice->AnalogVideoProcAmpHueProperty[0]));
        SetPL4460Saturation(pDevice, Setting(pDevice->AnalogVideoProcAmpSaturationProperty[0]));
        SetPL4460Sharpness(pDevice);
        StartSupervision(pDevice);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SelectVideoInput(CDevice* pDevice) {
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    const ULONG input = Setting(pDevice->AnalogCrossbarVideoInputProperty);
    // Inputs above 2 are ignored with success and leave the chips as they are.
    if (input > 2) {
        return STATUS_SUCCESS;
    }
    bool written = true;
    if (model.Decoder == DecoderAnalog) {
        // Inputs 0 and 2 share the composite setting.
        const bool sVideo = input == 1 && !model.NoSVideoInput;
        StopSupervision(pDevice);
        // S-Video writes 0x54 and then 0x40, composite writes 0x40 and then 0x42; the second write
        // is skipped when the first fails.
        written = WriteDecoderRegister(pDevice, DECODER_INPUT_SELECT, sVideo ? 0x54 : 0x40) &&
                  WriteDecoderRegister(pDevice, DECODER_OUTPUT_CONTROL, sVideo ? 0x40 : 0x42);
        StartSupervision(pDevice);
    } else if (model.Decoder == DecoderPl4460) {
        StopSupervision(pDevice);
        // The PL4460 models switch S-Video through a bridge bit by read-modify-write, which keeps
        // the other GENERAL_CONTROL bits.
        written = input == 1 ? SetBridgeBits(pDevice, GENERAL_CONTROL, GENERAL_S_VIDEO)
                             : ClearBridgeBits(pDevice, GENERAL_CONTROL, GENERAL_S_VIDEO);
        StartSupervision(pDevice);
    }
    return written ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

void SetVideoFormat(CDevice* pDevice, ULONG width, ULONG height) {
    // Read by the power-up of a pin on another filter while this one is created or closed.
    StoreShared(pDevice->m_nVideoFormatWidth, width);
    // The height is forced to 0 when the width is 0, because ProgramPl4460Modes tests only the
    // width to decide whether a format exists.
    StoreShared(pDevice->m_nVideoFormatHeight, width != 0 ? height : ULONG{0});
}

void SetVbiStreamOpen(CDevice* pDevice, BOOLEAN open) {
    // Read by the frame pipeline on the stream threads while pins open and close.
    StoreShared(pDevice->m_bVbiStreamOpen, open);
}
