// System threads with priorities, the millisecond delay and kernel timers.
#pragma once

#include "platform/kernel/Handle.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"
#include "platform/kernel/Sync.h"

using PKSTART_ROUTINE = void (*)(PVOID startContext);

// A running (or finished) system thread; waitable with KeWaitForSingleObject and reference counted
// like the platform's thread object.
struct KTHREAD;
using PKTHREAD = KTHREAD*;

NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ULONG desiredAccess, PVOID objectAttributes,
                              HANDLE processHandle, PVOID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Turns a thread handle into a referenced thread object (ObReferenceObjectByHandle for threads).
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ULONG desiredAccess, PVOID objectType, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID handleInformation);
void ObDereferenceObject(PVOID object);
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

// Sleeps at PASSIVE_LEVEL for a relative (negative) interval in 100 ns units.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, const LARGE_INTEGER* interval);
// The 1 ms timer resolution request; recorded, the clock is precise anyway.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);
struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine = nullptr;
    PVOID DeferredContext = nullptr;
};
struct KTIMER;
void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// Timers are allocated by the platform here (they own a thread); KeInitializeTimer prepares one.
void KeInitializeTimer(KTIMER** timer);
// Due time relative (negative, 100 ns units); period in ms (0 = one shot). TRUE if it was already set.
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc);
BOOLEAN KeCancelTimer(KTIMER* timer);
void KeFreeTimer(KTIMER* timer);
