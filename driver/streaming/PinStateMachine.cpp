// Pin state changes. The platform passes every intermediate state, but each handler takes any
// (from, to) pair as the table has it.
//
// The USB slot operations of all pins of a device run under the device mutex: pins of different
// filters share the video pipe's endpoint, and its registration and transfer ring are changed by
// one caller at a time. Power-on runs outside the mutex (it waits for the analog power lock).
#include "driver/streaming/PinStateMachine.h"

#include "driver/core/Device.h"
#include "driver/hardware/PowerControl.h"
#include "driver/streaming/AudioCompleter.h"
#include "driver/streaming/PinContext.h"
#include "driver/streaming/StreamThread.h"
#include "driver/streaming/VideoFrameStep.h"
#include "driver/usb/StreamDemux.h"
#include "driver/usb/StreamEndpoint.h"
#include "driver/usb/StreamRing.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/DbgPrint.h"

namespace {

struct STREAM_ROUTE {
    ULONG nInterface;
    ULONG nPipe;
    PFN_STREAM_DEMULTIPLEXER pfnDemultiplexer;
};

STREAM_ROUTE RouteOf(const PIN_CONTEXT* pContext) {
    if (pContext->nKind == PIN_KIND_AUDIO) {
        return {2, 0, DemultiplexAudio};
    }
    return {0, 1, DemultiplexVideo};
}

void PassMutex(CDevice* pDevice) {
    ExAcquireFastMutex(&pDevice->m_mtxStream);
    ExReleaseFastMutex(&pDevice->m_mtxStream);
}

class CDeviceMutex {
  public:
    explicit CDeviceMutex(CDevice* pDevice) : m_pDevice(pDevice) {
        ExAcquireFastMutex(&pDevice->m_mtxStream);
    }
    ~CDeviceMutex() { ExReleaseFastMutex(&m_pDevice->m_mtxStream); }
    CDeviceMutex(const CDeviceMutex&) = delete;
    CDeviceMutex& operator=(const CDeviceMutex&) = delete;

  private:
    CDevice* m_pDevice;
};

// A fresh field assembly for a new run; the geometry stays.
void ResetAssembly(PIN_CONTEXT* pContext) {
    STREAM_ASSEMBLY& assembly = pContext->Assembly;
    const STREAM_ASSEMBLY kept = assembly;
    assembly = STREAM_ASSEMBLY{};
    assembly.nCapacity = kept.nCapacity;
    assembly.nOutputWidth = kept.nOutputWidth;
    assembly.nFrameSize = kept.nFrameSize;
    assembly.pCarryBuffer = kept.pCarryBuffer;
    assembly.nCarryCapacity = kept.nCarryCapacity;
}

// The demultiplexer may be following the pin's assembly as the device's current stream: it is taken
// off for the reset, so that no transfer writes it meanwhile.
void ResetFollowedAssembly(PIN_CONTEXT* pContext) {
    CDevice* pDevice = pContext->pDevice;
    STREAM_ASSEMBLY** ppCurrent = pContext->nKind == PIN_KIND_VIDEO ? &pDevice->m_pCurrentVideoStream
                                  : pContext->nKind == PIN_KIND_VBI ? &pDevice->m_pCurrentVbiStream
                                                                    : nullptr;
    CDeviceMutex held(pDevice);
    const bool followed =
        ppCurrent != nullptr && std::atomic_ref<STREAM_ASSEMBLY*>(*ppCurrent).load() == &pContext->Assembly;
    if (followed) {
        std::atomic_ref<STREAM_ASSEMBLY*>(*ppCurrent).store(nullptr);
        ForgetStreamAssembly(pDevice, &pContext->Assembly);
    }
    ResetAssembly(pContext);
    if (followed) {
        std::atomic_ref<STREAM_ASSEMBLY*>(*ppCurrent).store(&pContext->Assembly);
    }
}

NTSTATUS Start(PIN_CONTEXT* pContext) {
    CDevice* pDevice = pContext->pDevice;
    KeInitializeSemaphore(&pContext->semFrames, 0, PIN_SEMAPHORE_LIMIT);
    KeInitializeSpinLock(&pContext->lockPending);
    if (!pContext->bPreview) {
        const NTSTATUS clock = KsPinGetReferenceClockInterface(pContext->pPin, &pContext->pClock);
        if (!NT_SUCCESS(clock)) {
            pContext->pClock = nullptr;
        }
        DbgPrint("[CAPTURE PIN] [%08X] [%08X] [20201201]\n",
                 static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pContext->pClock)),
                 static_cast<ULONG>(clock));
    } else {
        DbgPrint("[PREVIEW PIN]\n");
    }
    pContext->PendingList = FRAME_LIST{};
    pContext->SecondList = FRAME_LIST{};
    ResetFollowedAssembly(pContext);
    // Let a pin create, close or release in progress finish before the power reference changes.
    PassMutex(pDevice);
    NTSTATUS status = PowerOnAnalog(pDevice, FALSE);
    PassMutex(pDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const STREAM_ROUTE route = RouteOf(pContext);
    CDeviceMutex held(pDevice);
    const STREAM_SLOT_REGISTRATION registration = {&pContext->Assembly,    &pContext->lockPending,
                                                   &pContext->PendingList, &pContext->SecondList,
                                                   &pContext->semFrames,   route.pfnDemultiplexer};
    status = RegisterStreamSlot(pDevice, route.nInterface, route.nPipe, pContext->nKind, registration);
    if (NT_SUCCESS(status)) {
        pContext->bSlotRegistered = TRUE;
        ResetPipe(pDevice, route.nInterface, route.nPipe);
    }
    return status;
}

void BeginStreaming(PIN_CONTEXT* pContext) {
    if (pContext->nKind == PIN_KIND_VIDEO) {
        ForgetDeinterlaceHistory(pContext->pDevice);
    }
    StartStreamThread(pContext);
    const STREAM_ROUTE route = RouteOf(pContext);
    CDeviceMutex held(pContext->pDevice);
    StartStreamSlot(pContext->pDevice, route.nInterface, route.nPipe, pContext->nKind);
}

void Pause(PIN_CONTEXT* pContext) {
    const STREAM_ROUTE route = RouteOf(pContext);
    CDeviceMutex held(pContext->pDevice);
    PauseStreamSlot(pContext->pDevice, route.nInterface, route.nPipe, pContext->nKind);
}

void Resume(PIN_CONTEXT* pContext) {
    const STREAM_ROUTE route = RouteOf(pContext);
    CDeviceMutex held(pContext->pDevice);
    RunStreamSlot(pContext->pDevice, route.nInterface, route.nPipe, pContext->nKind);
}

void StopStreaming(PIN_CONTEXT* pContext) {
    const STREAM_ROUTE route = RouteOf(pContext);
    {
        CDeviceMutex held(pContext->pDevice);
        StopStreamSlot(pContext->pDevice, route.nInterface, route.nPipe, pContext->nKind);
    }
    StopStreamThread(pContext);
    if (pContext->pDevice->CustomAnalogAudioDirectSoundPatchProperty != 0) {
        FlushPendingFrames(pContext);
    }
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pContext->lockPending, &irql);
    pContext->PendingList = FRAME_LIST{};
    pContext->SecondList = FRAME_LIST{};
    KeReleaseSpinLock(&pContext->lockPending, irql);
}

void Release(PIN_CONTEXT* pContext) {
    CDevice* pDevice = pContext->pDevice;
    const STREAM_ROUTE route = RouteOf(pContext);
    CDeviceMutex held(pDevice);
    if (pContext->bSlotRegistered) {
        ReleaseStreamSlot(pDevice, route.nInterface, route.nPipe, pContext->nKind);
        pContext->bSlotRegistered = FALSE;
    }
    FlushPendingFrames(pContext);
    pContext->PendingList = FRAME_LIST{};
    pContext->SecondList = FRAME_LIST{};
    if (pContext->pClock != nullptr) {
        pContext->pClock->Release();
        pContext->pClock = nullptr;
    }
    // Returns the reference Start counted, also when its power-on failed.
    PowerOffAnalog(pDevice);
}

// What every change whose target is not RUN resets.
void ResetCounters(PIN_CONTEXT* pContext, KSSTATE to, KSSTATE from) {
    for (ULONG& counter : pContext->nCounters) {
        counter = 0;
    }
    for (ULONG& statistic : pContext->nStatistics) {
        statistic = 0;
    }
    pContext->bDiscontinuity.store(1);
    if (pContext->nKind == PIN_KIND_VBI) {
        pContext->bTunerChangePending.store(1);
    }
    if (pContext->nKind == PIN_KIND_AUDIO) {
        ResetAudioCounters(pContext->pDevice);
    }
    if (to == KSSTATE_PAUSE && (from == KSSTATE_STOP || from == KSSTATE_ACQUIRE)) {
        pContext->llPictureNumber.store(0, std::memory_order_relaxed);
        pContext->nDropCount = 0;
    }
}

}  // namespace

NTSTATUS SetCapturePinState(KSPIN* pin, KSSTATE to, KSSTATE from) {
    PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr || to == from) {
        return STATUS_SUCCESS;
    }
    if (from == KSSTATE_STOP) {
        // A failed start goes no further than its own result: the pin runs without data.
        Start(pContext);
        BeginStreaming(pContext);
        if (to == KSSTATE_RUN) {
            Resume(pContext);
        } else {
            Pause(pContext);
        }
    } else if (to == KSSTATE_STOP) {
        StopStreaming(pContext);
        Release(pContext);
    } else if (to == KSSTATE_RUN) {
        Resume(pContext);
    } else {
        Pause(pContext);
    }
    if (to != KSSTATE_RUN) {
        ResetCounters(pContext, to, from);
    }
    return STATUS_SUCCESS;
}

void StopPinIfRunning(PIN_CONTEXT* pContext) {
    if (pContext->pThread != nullptr || pContext->bSlotRegistered) {
        StopStreaming(pContext);
        Release(pContext);
    }
}

void ForgetStreamAssembly(CDevice* pDevice, const STREAM_ASSEMBLY*) {
    auto* pEndpoint = static_cast<STREAM_ENDPOINT*>(pDevice->m_pStreamEndpoints[0][1]);
    if (pEndpoint == nullptr) {
        return;
    }
    // The demultiplexer reads the current streams only for an active slot, whose user count a
    // completion holds for its whole walk: once each count has been seen at 0, no walk that began
    // before the change is left.
    for (ULONG slot : {STREAM_SLOT_VIDEO, STREAM_SLOT_VBI}) {
        LARGE_INTEGER pause{};
        pause.QuadPart = -10'000;
        while (ReadLong(&pEndpoint->Slots[slot].nUsers) != 0) {
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    }
}
