// The device context: one per device instance, reached from the KSDEVICE's Context. It is split
// into sub-records by owner (settings, USB state, hardware state); this class adds the identity,
// power and supervision fields that the lifecycle owns. The context sits at the ground of the
// driver so that every folder can reach it; its callbacks (Add, Start, Stop, Remove, SetPower) are
// the lifecycle's, in driver/lifecycle/Device.cpp.
#pragma once

#include <atomic>

#include "driver/core/DeviceSettings.h"
#include "driver/core/HardwareContext.h"
#include "driver/core/PropertyState.h"
#include "driver/core/StreamAssembly.h"
#include "driver/core/UsbContext.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/ks/KsDevice.h"

struct CHANNEL_DEINTERLACER;
// A capture pin's context, defined with the pins.
struct PIN_CONTEXT;

// Live pin contexts kept per stream kind; the front entry is the most recently created pin.
inline constexpr ULONG PIN_STACK_DEPTH = 8;

class CDevice : public CDeviceSettings, public CUsbContext, public CHardwareContext {
  public:
    // Device callbacks (the class driver calls them one at a time per device).
    static NTSTATUS Add(KSDEVICE* pKsDevice);
    NTSTATUS Start();
    void Stop();
    void Remove();
    void SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

    // Identity and links (the three device-object pointers are in CUsbContext).
    KSDEVICE* m_pKsDevice = nullptr;
    ULONG m_nDeviceIndex = 0;
    ULONG m_nMediumId = 0;
    ULONG m_nBoardIndex = 0;
    ULONG m_nFirstVideoFilterInstance = 0;
    // CustomDriverTestManagerPlatformProperty as read at start: the video capture pins then offer
    // only their first data range.
    ULONG m_nTestManagerPlatform = 0;

    // Power references and supervision.
    LONG m_nAnalogCaptureStreamPowerReference = 0;
    LONG m_nDigitalCaptureStreamPowerReference = 0;
    PKTHREAD m_pSupervisionThread = nullptr;
    // Polled by the supervision thread while others set it.
    std::atomic<UCHAR> m_bSupervisionThreadStop{0};
    KSEMAPHORE m_semSupervisionThread;

    // Streams and pins.
    FAST_MUTEX m_mtxStream;
    // The front of the video and VBI pin stacks: the video demultiplexer follows their field
    // assembly while their own slot is empty. Null when there is no such pin.
    STREAM_ASSEMBLY* m_pCurrentVideoStream = nullptr;
    STREAM_ASSEMBLY* m_pCurrentVbiStream = nullptr;
    // Audio buffers delivered since the audio pin started; video fields count for audio pacing
    // only once it is non-zero.
    std::atomic<ULONGLONG> m_nAudioBuffersDelivered{0};
    std::atomic<ULONGLONG> m_nAudioBytesDelivered{0};
    std::atomic<ULONGLONG> m_nVideoFieldCount{0};
    // The pin stacks of the video, audio and VBI kinds; changed under m_lockPinStacks.
    PIN_CONTEXT* m_pVideoPins[PIN_STACK_DEPTH] = {};
    PIN_CONTEXT* m_pAudioPins[PIN_STACK_DEPTH] = {};
    PIN_CONTEXT* m_pVbiPins[PIN_STACK_DEPTH] = {};
    KSPIN_LOCK m_lockPinStacks;
    // The stream spin lock: leading edges, clones and attempt-processing calls of every pin.
    KSPIN_LOCK m_lockStream;

    // Per-channel software deinterlacer buffers (processing/FramePipeline.h). Pin creation and
    // close replace them while a stream thread may be using channel 0's, hence the mutex.
    CHANNEL_DEINTERLACER* m_pDeinterlacer[SETTING_CHANNELS] = {};
    FAST_MUTEX m_mtxDeinterlacer;

    // What the custom property set keeps beyond the settings (overlays, pass-through, tool words).
    CPropertyState m_PropertyState;

  private:
    void ResetRunTimeState();
};

// Pool tag of the device context and the filter contexts.
inline constexpr ULONG DEVICE_POOL_TAG = MakePoolTag("YJPH");
// Pool tag of every other driver allocation.
inline constexpr ULONG DRIVER_POOL_TAG = MakePoolTag("Wdm ");
