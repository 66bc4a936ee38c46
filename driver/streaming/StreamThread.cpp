/*
 * Runs one real-time kernel thread per capture pin that completes the pin's clone stream pointers,
 * oldest first. Each release of the pin's semFrames semaphore wakes the thread for one completion
 * attempt. bStop, stored with release and read with acquire, tells the thread to exit at its next
 * wake. StartStreamThread and StopStreamThread own the thread object reference in pThread, and
 * FlushPendingFrames drains leftover clones with empty completions. The device's m_lockStream spin
 * lock guards only fetching, unlocking and deleting clones; frame completion runs outside it.
 */
#include "driver/streaming/StreamThread.h"

#include "driver/core/Device.h"
#include "driver/streaming/FrameCompleters.h"
#include "driver/streaming/PinContext.h"
#include "platform/kernel/DbgPrint.h"

namespace {

// 31 is the top of the kernel's real-time priority range.
constexpr KPRIORITY STREAM_THREAD_PRIORITY = 31;

constexpr ULONG THREAD_ALL_ACCESS = 0x1FFFFF;

// Holds the device's stream spin lock for its scope and restores the saved IRQL on release;
// copying is deleted so the lock is released only once.
class CStreamLock {
  public:
    explicit CStreamLock(CDevice* pDevice) : m_pLock(&pDevice->m_lockStream) {
        KeAcquireSpinLock(m_pLock, &m_irql);
    }
    ~CStreamLock() { KeReleaseSpinLock(m_pLock, m_irql); }
    CStreamLock(const CStreamLock&) = delete;
    CStreamLock& operator=(const CStreamLock&) = delete;

  private:
    KSPIN_LOCK* m_pLock;
    KIRQL m_irql = PASSIVE_LEVEL;
};

// A 1/1 ratio leaves PresentationTime.Time unscaled.
void SetUnitTime(KSSTREAM_HEADER* pHeader) {
    pHeader->PresentationTime.Numerator = 1;
    pHeader->PresentationTime.Denominator = 1;
}

// Returns the clone's buffer to the client once no other reference holds it.
void DeleteClone(PIN_CONTEXT* pContext, KSSTREAM_POINTER* pClone, bool attemptProcessing) {
    CStreamLock held(pContext->pDevice);
    KsStreamPointerUnlock(pClone, FALSE);
    KsStreamPointerDelete(pClone);
    // The TRUE argument requests asynchronous processing rather than a call on this thread.
    if (attemptProcessing) {
        KsPinAttemptProcessing(pContext->pPin, TRUE);
    }
}

void CompleteOldestClone(PIN_CONTEXT* pContext) {
    CDevice* pDevice = pContext->pDevice;
    // With this setting, processing is re-triggered under the lock as soon as a clone is found;
    // otherwise DeleteClone does it after the clone is gone. Exactly one of the two happens for
    // each completed clone.
    const bool attemptFirst = pDevice->CustomCompanyOemSProperty != 0;
    KSSTREAM_POINTER* pClone = nullptr;
    {
        CStreamLock held(pDevice);
        pClone = KsPinGetFirstCloneStreamPointer(pContext->pPin);
        if (pClone != nullptr && attemptFirst) {
            KsPinAttemptProcessing(pContext->pPin, TRUE);
        }
    }
    // A wake with no clone queued completes nothing.
    if (pClone == nullptr) {
        return;
    }
    KSSTREAM_HEADER* pHeader = pClone->StreamHeader;
    SetUnitTime(pHeader);
    pHeader->OptionsFlags = 0;
    auto* pFrame = static_cast<FRAME_CONTEXT*>(pClone->Context);
    // Only a buffer the transfers finished is delivered; anything else completes empty.
    const BOOLEAN discard = pFrame->bComplete == 0 || pFrame->bDiscard != 0 ? TRUE : FALSE;
    CompleteFrame(pContext, {pFrame->pBuffer, pFrame->nFilledSize, pFrame->llPictureValue, discard, pHeader});
    pFrame->pBuffer = nullptr;
    DeleteClone(pContext, pClone, !attemptFirst);
}

void StreamThread(PVOID pStartContext) {
    auto* pContext = static_cast<PIN_CONTEXT*>(pStartContext);
    KeSetPriorityThread(KeGetCurrentThread(), STREAM_THREAD_PRIORITY);
    // The first wait sits outside the loop so the stop flag is tested after every wake, and a wake
    // meant for stopping completes no frame.
    KeWaitForSingleObject(&pContext->semFrames, Executive, KernelMode, FALSE, nullptr);
    while (pContext->bStop.load(std::memory_order_acquire) == 0) {
        CompleteOldestClone(pContext);
        KeWaitForSingleObject(&pContext->semFrames, Executive, KernelMode, FALSE, nullptr);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

void StartStreamThread(PIN_CONTEXT* pContext) {
    // Cleared first so that, on any failure below, StopStreamThread sees no thread and returns at
    // once.
    pContext->pThread = nullptr;
    pContext->bStop.store(0, std::memory_order_release);
    HANDLE hThread = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&hThread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, StreamThread, pContext);
    if (!NT_SUCCESS(status)) {
        DbgPrint("StartStreamThread : FAILED %08X\n", static_cast<ULONG>(status));
        return;
    }
    PVOID thread = nullptr;
    status = ObReferenceObjectByHandle(hThread, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr);
    if (NT_SUCCESS(status)) {
        pContext->pThread = static_cast<PKTHREAD>(thread);
    } else {
        // Nobody could wait for it: it ends at its first wake-up.
        pContext->bStop.store(1, std::memory_order_release);
        KeReleaseSemaphore(&pContext->semFrames, IO_NO_INCREMENT, 1, FALSE);
    }
    // The handle is no longer needed; the referenced object in pThread keeps the thread object
    // alive.
    ZwClose(hThread);
}

void StopStreamThread(PIN_CONTEXT* pContext) {
    if (pContext->pThread == nullptr) {
        return;
    }
    // The flag is set before the release so the woken thread sees it. The wait then blocks until
    // the thread has terminated, and only after that is its reference dropped.
    pContext->bStop.store(1, std::memory_order_release);
    KeReleaseSemaphore(&pContext->semFrames, IO_NO_INCREMENT, 1, FALSE);
    KeWaitForSingleObject(pContext->pThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(pContext->pThread);
    pContext->pThread = nullptr;
}

void FlushPendingFrames(PIN_CONTEXT* pContext) {
    for (;;) {
        KSSTREAM_POINTER* pClone = nullptr;
        {
            // The lock covers only the fetch; each completion and DeleteClone run without it, and
            // the loop ends once the pin has no clone left.
            CStreamLock held(pContext->pDevice);
            pClone = KsPinGetFirstCloneStreamPointer(pContext->pPin);
        }
        if (pClone == nullptr) {
            return;
        }
        KSSTREAM_HEADER* pHeader = pClone->StreamHeader;
        SetUnitTime(pHeader);
        pHeader->PresentationTime.Time = 0;
        pHeader->Duration = 0;
        pHeader->DataUsed = 0;
        auto* pFrame = static_cast<FRAME_CONTEXT*>(pClone->Context);
        // The completer frees a video bounce buffer on its discard path.
        CompleteFrame(pContext, {pFrame->pBuffer, 0, 0, TRUE, pHeader});
        pFrame->pBuffer = nullptr;
        DeleteClone(pContext, pClone, false);
    }
}
