/*
 * Counts the analog capture stream's power references and programs the analog video path when the
 * first reference arrives or when the device resumes. The power semaphore, wrapped by PowerLock,
 * serialises the reference count, m_bAnalogPathProgrammed and the recorded device power state
 * across these entry points. Programming resets the PL4460 and decoder, sets standard, window,
 * picture controls and input, enables capture, then selects the interface's alternate setting.
 * With selective suspend, the wake-up's resume does the programming instead. The last reference
 * clears the status properties, disables capture and submits an idle request.
 */
#include "driver/hardware/PowerControl.h"

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/Initialization.h"
#include "driver/hardware/Pl4460.h"
#include "driver/hardware/RegisterSequence.h"
#include "driver/hardware/Supervision.h"
#include "driver/hardware/VideoControl.h"
#include "driver/hardware/VideoStandards.h"
#include "driver/usb/RegisterAccess.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/DbgPrint.h"

namespace {

constexpr LONG SETTLE_MS = 100;

// Decoder set-up beside the PL4460 after its reset.
constexpr CHIP_WRITE kDecoderBesidePl4460[] = {
    {0x06, 0x00}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x12}, {0x09, 0xF4}, {0x19, 0xDE}, {0x1A, 0x0F},
    {0x1B, 0x00}, {0x1C, 0x0F}, {0x28, 0x0E}, {0x2E, 0xA5}, {0x2F, 0x06}, {0x6B, 0x26}, {0x6C, 0x36},
    {0x6D, 0xF0}, {0x6E, 0x28}, {0x64, 0x55}, {0x6F, 0x98}, {0x06, 0x80},
};

// The semaphore is not re-entrant. That is why ResumeHardware, which holds it, calls PowerOnAnalog
// with reinitialize set, a path that takes no lock.
class PowerLock {
  public:
    explicit PowerLock(CDevice* pDevice) : m_pDevice(pDevice) { Acquire(); }
    ~PowerLock() { Release(); }
    PowerLock(const PowerLock&) = delete;
    PowerLock& operator=(const PowerLock&) = delete;

    void Acquire() {
        KeWaitForSingleObject(&m_pDevice->m_semAnalogPower, Executive, KernelMode, FALSE, nullptr);
        m_held = true;
    }
    // m_held makes Release idempotent. An explicit Release followed by the destructor gives the
    // semaphore back only once, and Acquire can retake it afterwards.
    void Release() {
        if (m_held) {
            m_held = false;
            KeReleaseSemaphore(&m_pDevice->m_semAnalogPower, 0, 1, FALSE);
        }
    }

  private:
    CDevice* m_pDevice;
    bool m_held = false;
};

LONG PowerReference(const CDevice* pDevice) {
    return LoadShared(pDevice->m_nAnalogCaptureStreamPowerReference);
}

void SetPowerReference(CDevice* pDevice, LONG reference) {
    StoreShared(pDevice->m_nAnalogCaptureStreamPowerReference, reference);
}

bool SelectiveSuspend(const CDevice* pDevice) {
    return (pDevice->CustomUsbSelectiveSuspendEnableProperty & SETTING_VALUE_MASK) != 0;
}

// D1 counts as awake here; only D2 and D3 defer programming to the resume.
bool IsSleeping(DEVICE_POWER_STATE state) {
    return state == PowerDeviceD2 || state == PowerDeviceD3;
}

// The PL4460 comes out of a reset pulse on bit 3 of the general control register.
void ResetPl4460(CDevice* pDevice, MODEL_PL4460 variant) {
    // Supervision stays stopped across the whole reset, the PL4460 initialisation and the decoder
    // rows, and is restarted only at the end.
    StopSupervision(pDevice);
    // The register is read once, and the pulse is built from that value: set, clear, set. It ends
    // with the reset bit set and the other bits unchanged.
    const UCHAR control = ReadRegister(pDevice, GENERAL_CONTROL);
    WriteRegister(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control | GENERAL_PL4460_RESET));
    DelayMs(SETTLE_MS);
    WriteRegister(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control & ~GENERAL_PL4460_RESET));
    DelayMs(SETTLE_MS);
    WriteRegister(pDevice, GENERAL_CONTROL, static_cast<UCHAR>(control | GENERAL_PL4460_RESET));
    DelayMs(SETTLE_MS);
    InitializePL4460(pDevice);
    DbgPrint("PL4460 INITIALIZE ...\n");
    if (variant == Pl4460BesideDecoder) {
        for (const CHIP_WRITE& write : kDecoderBesidePl4460) {
            WriteDecoderRegister(pDevice, write.Register, write.Value);
        }
    }
    StartSupervision(pDevice);
}

// The isochronous bandwidth of interface 0 for the output width; -1 for a width without one.
signed char AlternateSettingFor(const CDevice* pDevice) {
    // The flexible-resolution patch forces setting 5 whatever the width.
    if ((pDevice->CustomAnalogVideoFlexibleResolutionPatchProperty & SETTING_VALUE_MASK) != 0) {
        return 5;
    }
    // Example: 352 maps to 4. An unlisted width such as 800 gives -1, and ProgramAnalogPath then
    // selects nothing.
    switch (LoadShared(pDevice->m_nVideoFormatWidth)) {
        case 160:
        case 176:
        case 180:
            return 1;
        case 256:
            return 2;
        case 320:
        case 352:
        case 360:
            return 4;
        case 640:
        case 704:
        case 720:
            return 5;
        default:
            return -1;
    }
}

// Enables capture with the window's vertical end held at 0 meanwhile, so the bridge starts on a
// whole field.
bool StartCapturing(CDevice* pDevice) {
    // The current window end is read first so it can be restored after capture is enabled.
    const UCHAR endLow = ReadRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END);
    const UCHAR endHigh = ReadRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END_HIGH);
    const UCHAR control = ReadRegister(pDevice, CAPTURE_CONTROL);
    if (!WriteRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END, 0x00) ||
        !WriteRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END_HIGH, 0x00)) {
        return false;
    }
    DelayMs(SETTLE_MS);
    if (!WriteRegister(pDevice, CAPTURE_CONTROL, static_cast<UCHAR>(control | CAPTURE_ENABLE))) {
        return false;
    }
    DelayMs(SETTLE_MS);
    return WriteRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END, endLow) &&
           WriteRegister(pDevice, BRIDGE_WINDOW_VERTICAL_END_HIGH, endHigh);
}

// Programs the powered analog path; the caller holds the power lock.
NTSTATUS ProgramAnalogPath(CDevice* pDevice) {
    const MODEL_TRAITS& model = ModelTraitsOf(pDevice);
    // The flag is set before any step, so it stays TRUE even when a later step fails.
    // PowerOnAnalog reads it to avoid programming twice.
    pDevice->m_bAnalogPathProgrammed = TRUE;

    StopSupervision(pDevice);
    ClearBridgeBits(pDevice, I2C_BUS_CONTROL_REGISTER, 0x01);
    StartSupervision(pDevice);

    if (model.Pl4460 != Pl4460None) {
        ResetPl4460(pDevice, model.Pl4460);
    }
    if (model.Decoder != DecoderNone) {
        StopSupervision(pDevice);
        // The lock count is zeroed with supervision stopped, before the audio start bit is set.
        StoreShared(pDevice->CustomAnalogVideoLockCountProperty, ULONG{0});
        SetBridgeBits(pDevice, GENERAL_CONTROL, GENERAL_AUDIO_START);
        StartSupervision(pDevice);
    }
    // Sub-channel and input are reset to 0 before SelectVideoInput below applies them.
    StoreShared(pDevice->CustomAnalogActiveSubChannelNumberProperty, ULONG{0});
    StoreShared(pDevice->CustomAnalogVideoInputProperty, ULONG{0});

    // The || chain stops at the first failure, and capture is then never enabled.
    if (!NT_SUCCESS(SetVideoStandardAndWindow(pDevice, CurrentVideoStandard(pDevice))) ||
        !NT_SUCCESS(ApplyPictureControls(pDevice)) || !NT_SUCCESS(SelectVideoInput(pDevice))) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (!StartCapturing(pDevice)) {
        return STATUS_IO_DEVICE_ERROR;
    }
    // A width of 0 skips the alternate-setting selection.
    if (LoadShared(pDevice->m_nVideoFormatWidth) != 0) {
        const signed char setting = AlternateSettingFor(pDevice);
        if (setting >= 0) {
            SelectAlternateSetting(pDevice, 0, setting);
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PowerOnAnalog(CDevice* pDevice, BOOLEAN reinitialize) {
    if (reinitialize) {
        return ProgramAnalogPath(pDevice);
    }
    PowerLock lock(pDevice);
    // A further reference only increments the count, with no hardware access.
    const LONG reference = PowerReference(pDevice);
    if (reference != 0) {
        SetPowerReference(pDevice, reference + 1);
        return STATUS_SUCCESS;
    }
    // The count is set before programming so that a resume triggered by the wake-up sees a nonzero
    // reference and programs the path.
    SetPowerReference(pDevice, 1);
    pDevice->m_bAnalogPathProgrammed = FALSE;
    if (SelectiveSuspend(pDevice)) {
        // The wake-up's resume programs the path; the power handler needs the lock for it.
        lock.Release();
        WakeDevice(pDevice);
        lock.Acquire();
        // A device that never left D0 sees no resume: program the path here then.
        if (PowerReference(pDevice) != 0 && !pDevice->m_bAnalogPathProgrammed &&
            pDevice->m_nDevicePowerState == PowerDeviceD0) {
            return ProgramAnalogPath(pDevice);
        }
        return STATUS_SUCCESS;
    }
    if (IsSleeping(pDevice->m_nDevicePowerState)) {
        // The sleep holds the supervision lock; the resume programs the counted path.
        return STATUS_SUCCESS;
    }
    return ProgramAnalogPath(pDevice);
}

NTSTATUS PowerOffAnalog(CDevice* pDevice) {
    PowerLock lock(pDevice);
    const LONG reference = PowerReference(pDevice);
    // An extra power-off at zero returns success without touching the hardware.
    if (reference == 0) {
        return STATUS_SUCCESS;
    }
    if (reference > 1) {
        SetPowerReference(pDevice, reference - 1);
        return STATUS_SUCCESS;
    }
    SetPowerReference(pDevice, 0);
    pDevice->m_bAnalogPathProgrammed = FALSE;
    // The decoder and copy-protection status properties read 0 while the path is off.
    StoreShared(pDevice->AnalogVideoDecoderStatusProperty, ULONG{0});
    StoreShared(pDevice->AnalogCopyProtMacrovisionProperty, ULONG{0});
    StoreShared(pDevice->AnalogCopyProtCgmsaProperty, ULONG{0});
    // A failed read leaves 0xFF, written back as 0x7F.
    const UCHAR control = ReadRegister(pDevice, CAPTURE_CONTROL);
    DelayMs(1);
    // Only the capture-enable bit is cleared; the rest of the read value is written back.
    WriteRegister(pDevice, CAPTURE_CONTROL, static_cast<UCHAR>(control & ~CAPTURE_ENABLE));
    DelayMs(5);
    // The lock is released before the idle request is submitted.
    lock.Release();
    if (SelectiveSuspend(pDevice)) {
        SubmitIdleRequest(pDevice);
    }
    return STATUS_SUCCESS;
}

NTSTATUS SetAnalogTunerStandard(CDevice* pDevice, ULONG standard) {
    // The standard is stored only while powered, when nonzero and when it differs. Nothing is
    // written to the hardware, and the call always succeeds.
    if (PowerReference(pDevice) != 0 && standard != 0 && standard != pDevice->AnalogTunerStandardProperty) {
        pDevice->AnalogTunerStandardProperty = standard;
    }
    return STATUS_SUCCESS;
}

void SuspendHardware(CDevice* pDevice, DEVICE_POWER_STATE, DEVICE_POWER_STATE to) {
    PowerLock lock(pDevice);
    // The target state is recorded first, so PowerOnAnalog sees D2 or D3 and leaves programming to
    // the resume.
    pDevice->m_nDevicePowerState = to;
    if (IsSleeping(to)) {
        // The lock stays taken while the device sleeps; the start-up on resume releases it.
        StopSupervision(pDevice);
        // Cleared so that the next resume or power-on programs the path again.
        pDevice->m_bAnalogPathProgrammed = FALSE;
    }
}

void ResumeHardware(CDevice* pDevice, DEVICE_POWER_STATE from, DEVICE_POWER_STATE) {
    PowerLock lock(pDevice);
    if (IsSleeping(from)) {
        // Only a resume from D2 or D3 repeats the full hardware initialisation.
        InitializeHardware(pDevice);
    }
    if (PowerReference(pDevice) != 0) {
        // TRUE goes straight to ProgramAnalogPath, skipping the lock already held here and the
        // reference counting.
        PowerOnAnalog(pDevice, TRUE);
        ResetPipe(pDevice, 0, 1);
        ResetPipe(pDevice, 2, 0);
    }
    // D0 is recorded only after reprogramming, so until then the recorded state is still the one
    // set at suspend.
    pDevice->m_nDevicePowerState = PowerDeviceD0;
}
