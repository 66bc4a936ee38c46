/*
 * Runs a kernel system thread that repeats supervision passes until its stop flag is set. A
 * semaphore serves as the supervision lock around starting and stopping it. StopSupervision takes
 * the lock and ends the thread; StartSupervision starts a new thread and releases the lock, so
 * callers pair the two around their chip traffic.
 */
#include "driver/hardware/Supervision.h"

#include "driver/core/Device.h"
#include "driver/hardware/SignalPasses.h"
#include "platform/kernel/DbgPrint.h"

namespace {

constexpr ULONG THREAD_ALL_ACCESS = 0x1FFFFF;
// LOW_REALTIME_PRIORITY: high enough to keep the 1 ms split-mode switching prompt.
constexpr KPRIORITY SUPERVISION_PRIORITY = 16;

void SupervisionThread(PVOID context) {
    auto* pDevice = static_cast<CDevice*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), SUPERVISION_PRIORITY);
    // The flag is read only between passes, so a stop waits for the pass in progress to finish,
    // including its closing 100 ms sleep.
    while (pDevice->m_bSupervisionThreadStop == 0) {
        RunSupervisionPass(pDevice);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

void StopSupervision(CDevice* pDevice) {
    // ResetRunTimeState creates the semaphore with a count of 0, so a stop blocks until a start
    // has released it.
    KeWaitForSingleObject(&pDevice->m_semSupervisionThread, Executive, KernelMode, FALSE, nullptr);
    if (pDevice->m_pSupervisionThread != nullptr) {
        pDevice->m_bSupervisionThreadStop = 1;
        // The wait returns once the thread has terminated; after that the reference taken at start
        // is dropped.
        KeWaitForSingleObject(pDevice->m_pSupervisionThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pDevice->m_pSupervisionThread);
        pDevice->m_pSupervisionThread = nullptr;
    }
}

void StartSupervision(CDevice* pDevice) {
    if (pDevice->m_pSupervisionThread != nullptr) {
        return;
    }
    pDevice->m_bSupervisionThreadStop = 0;
    HANDLE hThread = nullptr;
    NTSTATUS status = PsCreateSystemThread(&hThread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           SupervisionThread, pDevice);
    if (NT_SUCCESS(status)) {
        PVOID thread = nullptr;
        status = ObReferenceObjectByHandle(hThread, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr);
        if (NT_SUCCESS(status)) {
            pDevice->m_pSupervisionThread = static_cast<PKTHREAD>(thread);
        } else {
            // Without a reference nobody could wait for the thread: tell it to end at once.
            pDevice->m_bSupervisionThreadStop = 1;
        }
        ZwClose(hThread);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("StartSupervision : FAILED %08X\n", static_cast<ULONG>(status));
    }
    // Released on every outcome, including a failed creation, so the next stop does not block.
    KeReleaseSemaphore(&pDevice->m_semSupervisionThread, 0, 1, FALSE);
}

BOOLEAN IsSupervisionRunning(const CDevice* pDevice) {
    return pDevice->m_pSupervisionThread != nullptr ? TRUE : FALSE;
}

void DelayMs(LONG milliseconds) {
    // A 1 ms timer resolution for the duration of the sleep, as short waits need it.
    ExSetTimerResolution(10000, TRUE);
    LARGE_INTEGER interval;
    // A negative interval is relative time in 100 ns units: 5 ms gives -50,000.
    interval.QuadPart = -LONGLONG{milliseconds < 0 ? 0 : milliseconds} * 10'000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    ExSetTimerResolution(0, FALSE);
}
