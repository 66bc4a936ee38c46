#include "driver/hardware/SignalPasses.h"

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SharedFields.h"
#include "driver/core/SignalState.h"
#include "driver/hardware/Supervision.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"

namespace {

constexpr LONG PASS_MS = 100;
constexpr UCHAR NO_SIGNAL = 0x80;
// Bits of register 0x01 that must read as the class's pattern for a locked signal.
constexpr UCHAR LOCK_MASK = 0xC9;
constexpr UCHAR LOCKED_60HZ = 0x48;
constexpr UCHAR LOCKED_50HZ = 0x49;
// Split-mode input select in register 0x02: the second camera, the first.
constexpr UCHAR SPLIT_INPUT_1 = 0x44;
constexpr UCHAR SPLIT_INPUT_0 = 0x40;
// The frames after a switch that settle (the demultiplexer discards them); the switch follows the
// next completed frame, the third on the input.
constexpr ULONG SPLIT_SETTLE_FRAMES = 2;

UCHAR ReadDecoderByte(CDevice* pDevice, UCHAR reg) {
    return static_cast<UCHAR>(ReadDecoderRegister(pDevice, reg) & 0xFF);
}

ULONG Setting(const ULONG& field) {
    return LoadShared(field) & SETTING_VALUE_MASK;
}

// 1 when the decoder reports a locked signal of the selected standard's class. A standard of
// neither class never counts as locked.
ULONG PollDecoderLock(CDevice* pDevice) {
    const STANDARD_CLASS standardClass = StandardClassOf(CurrentVideoStandard(pDevice));
    ULONG status = 0;
    if (standardClass != STANDARD_CLASS::None) {
        const UCHAR value = ReadDecoderByte(pDevice, DECODER_LOCK_STATUS);
        const UCHAR locked = standardClass == STANDARD_CLASS::Hz60 ? LOCKED_60HZ : LOCKED_50HZ;
        status = (value & LOCK_MASK) == locked ? 1 : 0;
        DelayMs(1);
    }
    StoreShared(pDevice->AnalogVideoDecoderStatusProperty, status);
    return status;
}

void PollCopyProtection(CDevice* pDevice, ULONG locked) {
    ULONG macrovision = 0;
    ULONG cgmsa = 0;
    if (locked != 0) {
        macrovision = MacrovisionFromDecoder(ReadDecoderByte(pDevice, DECODER_MACROVISION));
        DelayMs(1);
        ReadDecoderByte(pDevice, DECODER_CGMS_LATCH);
        const UCHAR cgmsStatus = ReadDecoderByte(pDevice, DECODER_CGMS_STATUS);
        const UCHAR cgmsBits = ReadDecoderByte(pDevice, DECODER_CGMS_BITS);
        cgmsa = (cgmsStatus & 0x80) == 0 && (cgmsBits & 0xC0) == 0xC0 ? 1 : 0;
    }
    StoreShared(pDevice->AnalogCopyProtMacrovisionProperty, macrovision);
    StoreShared(pDevice->AnalogCopyProtCgmsaProperty, cgmsa);
}

// Once the audio demultiplexer has seen audio data, the bridge's audio start bit is cleared.
void FinishAudioStart(CDevice* pDevice) {
    if (LoadShared(pDevice->CustomAnalogVideoLockCountProperty) != AUDIO_START_DATA_SEEN) {
        return;
    }
    const UCHAR control = ReadRegister(pDevice, GENERAL_CONTROL);
    WriteRegister(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control & ~GENERAL_AUDIO_START));
    StoreShared(pDevice->CustomAnalogVideoLockCountProperty, AUDIO_START_DONE);
}

void NormalPass(CDevice* pDevice) {
    PollCopyProtection(pDevice, PollDecoderLock(pDevice));
    FinishAudioStart(pDevice);
    DelayMs(PASS_MS);
}

// Two cameras on one stream: after the demultiplexer has completed three frames of the current
// input, record its signal, switch the decoder to the other input and give it that input's picture
// controls.
void SplitPass(CDevice* pDevice) {
    if (SplitFramesSinceSwitch(pDevice) <= SPLIT_SETTLE_FRAMES) {
        DelayMs(1);
        return;
    }
    const ULONG current = CurrentSplitInput(pDevice) == 0 ? 0 : 1;
    const UCHAR value = ReadDecoderByte(pDevice, DECODER_LOCK_STATUS);
    const ULONG bit = current == 0 ? 0x1 : 0x2;
    ULONG status = LoadShared(pDevice->AnalogVideoDecoderStatusProperty);
    status = (value & NO_SIGNAL) == 0 ? (status | bit) : (status & ~bit);
    StoreShared(pDevice->AnalogVideoDecoderStatusProperty, status);
    WriteDecoderRegister(pDevice, DECODER_INPUT_SELECT, current == 0 ? SPLIT_INPUT_1 : SPLIT_INPUT_0);
    StoreShared(pDevice->CustomAnalogVideoDropCountProperty, ULONG{0});
    const ULONG next = 1 - current;
    StoreShared(pDevice->CustomAnalogVideoInputProperty, next);
    // The six picture controls in one transfer, in register order.
    static constexpr UCHAR kFirstRegister = DECODER_PICTURE_FIRST;
    const UCHAR picture[6] = {
        static_cast<UCHAR>(Setting(pDevice->AnalogVideoProcAmpBrightnessProperty[next]) - 128),
        static_cast<UCHAR>(Setting(pDevice->AnalogVideoProcAmpContrastProperty[next])),
        static_cast<UCHAR>(0x50 |
                           ((Setting(pDevice->AnalogVideoProcAmpSharpnessProperty[next]) >> 4) & 0x0F)),
        static_cast<UCHAR>(Setting(pDevice->AnalogVideoProcAmpSaturationProperty[next])),
        static_cast<UCHAR>(Setting(pDevice->AnalogVideoProcAmpSaturationProperty[next])),
        static_cast<UCHAR>(Setting(pDevice->AnalogVideoProcAmpHueProperty[next]) - 128),
    };
    I2cWrite(pDevice, I2C_DECODER_ADDRESS, &kFirstRegister, 1, picture, sizeof(picture));
}

// The PL4460 alone reports lock and Macrovision in page 2 register 0x3A.
void Pl4460Pass(CDevice* pDevice) {
    WriteDecoderRegister(pDevice, PL4460_PAGE_SELECT, PL4460_PICTURE_PAGE);
    const UCHAR value = ReadDecoderByte(pDevice, PL4460_STATUS);
    const ULONG locked = (value & 0x01) == 0 ? 1 : 0;
    StoreShared(pDevice->AnalogVideoDecoderStatusProperty, locked);
    DelayMs(1);
    // Without lock there is no protection to report (a failed read would otherwise say type 3).
    StoreShared(pDevice->AnalogCopyProtMacrovisionProperty, locked != 0 ? ULONG{(value >> 4) & 0x03u} : 0);
    DelayMs(1);
    FinishAudioStart(pDevice);
    DelayMs(PASS_MS);
}

}  // namespace

ULONG MacrovisionFromDecoder(UCHAR value) {
    switch (value & 0x0F) {
        case 0x0E:
        case 0x06:
            return 3;
        case 0x0F:
        case 0x07:
            return 2;
        case 0x0C:
        case 0x04:
            return 1;
        default:
            return 0;
    }
}

void RunSupervisionPass(CDevice* pDevice) {
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    if (LoadShared(pDevice->m_nAnalogCaptureStreamPowerReference) != 0) {
        if (model.Decoder == DecoderAnalog) {
            if (Setting(pDevice->CustomAnalogVideoSplitProperty) >= 2) {
                SplitPass(pDevice);
            } else {
                NormalPass(pDevice);
            }
            return;
        }
        if (model.Decoder == DecoderPl4460) {
            Pl4460Pass(pDevice);
            return;
        }
    } else if (model.PollsWhileUnpowered) {
        PollDecoderLock(pDevice);
    }
    DelayMs(PASS_MS);
}
