/*
 * Implements request packets as a fixed array of stack locations with a one-based cursor,
 * CurrentLocation. IoAllocateIrp puts the cursor one past the last location. Each IofCallDriver
 * moves it down one and records the target device there. IoCompleteRequest walks it back up,
 * running each location's completion routine until one returns STATUS_MORE_PROCESSING_REQUIRED.
 * The cancel routine lives in an atomic that IoSetCancelRoutine swaps in, IoCancelIrp swaps out
 * and calls, and IoCompleteRequest clears before completing.
 */
#include "platform/kernel/Io.h"

#include <cstdlib>

#include "platform/kernel/DbgPrint.h"

namespace {

// A packet's current location is Stack[CurrentLocation - 1]; a new packet starts one past the
// last location, and every IoCallDriver moves one location down.
IO_STACK_LOCATION* Location(IRP* irp, int oneBased) {
    // A new packet's cursor is StackCount + 1, so asking for the location above the top driver
    // returns null here rather than reading past the array.
    if (oneBased < 1 || oneBased > irp->StackCount) {
        return nullptr;
    }
    return &irp->Stack[oneBased - 1];
}

}  // namespace

IRP* IoAllocateIrp(signed char stackSize, BOOLEAN) {
    if (stackSize < 1 || stackSize > kMaxIrpStack) {
        return nullptr;
    }
    // Value-initialised, so every location starts with no completion routine and zero Control, and
    // Cancel starts false.
    auto* irp = new IRP{};
    irp->StackCount = stackSize;
    // With stackSize 3 the cursor starts at 4, so IoGetNextIrpStackLocation gives Stack[2], the
    // top driver's location.
    irp->CurrentLocation = static_cast<signed char>(stackSize + 1);
    irp->IoStatus.Status = STATUS_PENDING;
    return irp;
}

void IoFreeIrp(IRP* irp) {
    delete irp;
}

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return Location(irp, irp->CurrentLocation);
}

IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return Location(irp, irp->CurrentLocation - 1);
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
    // The routine goes into the location the lower driver will own, because IoCompleteRequest runs
    // a location's routine when the driver at that location completes.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (invokeOnError) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (invokeOnCancel) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

void IoSkipCurrentIrpStackLocation(IRP* irp) {
    // With the cursor one up, the next IofCallDriver lands on this same location, so the lower
    // driver reuses it and the completion routine the driver above set there stays in effect.
    irp->CurrentLocation += 1;
}

void IoMarkIrpPending(IRP* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    // A cursor of 1 means the bottom location is already in use, and moving below it would index
    // outside Stack.
    if (irp->CurrentLocation <= 1) {
        DbgPrint("NO_MORE_IRP_STACK_LOCATIONS: packet %p sent to %p\n", static_cast<void*>(irp),
                 static_cast<void*>(deviceObject));
        std::abort();
    }
    irp->CurrentLocation -= 1;
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    current->DeviceObject = deviceObject;
    // A missing device or dispatch is completed here with STATUS_INVALID_DEVICE_REQUEST, so the
    // completion routines of the drivers above still run.
    if (deviceObject == nullptr || deviceObject->Dispatch == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return deviceObject->Dispatch(deviceObject, irp);
}

void IoCompleteRequest(IRP* irp, signed char) {
    // Cleared first so that an IoCancelIrp arriving after completion finds no routine to call.
    irp->CancelRoutine.store(nullptr);
    // Walk up from the completing driver's location; each location holds the routine that the
    // driver above it installed.
    for (int location = irp->CurrentLocation; location <= irp->StackCount; ++location) {
        IO_STACK_LOCATION* stack = Location(irp, location);
        if (stack == nullptr) {
            break;
        }
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0 ? TRUE : FALSE;
        // The cursor follows the walk. If a routine at location 2 stops the walk, the cursor is
        // left at 3, and a later IoCompleteRequest resumes from there.
        irp->CurrentLocation = static_cast<signed char>(location + 1);
        IO_STACK_LOCATION* upper = Location(irp, location + 1);
        // The routine gets the device of the driver that installed it, which is the one above; for
        // the top location that is null.
        DEVICE_OBJECT* upperDevice = upper != nullptr ? upper->DeviceObject : nullptr;
        const NTSTATUS status = irp->IoStatus.Status;
        // A cancelled packet also qualifies through SL_INVOKE_ON_CANCEL, whatever its status.
        const bool invoke = stack->CompletionRoutine != nullptr &&
                            ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
                             (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR) != 0) ||
                             (irp->Cancel.load() && (stack->Control & SL_INVOKE_ON_CANCEL) != 0));
        if (invoke) {
            if (stack->CompletionRoutine(upperDevice, irp, stack->Context) ==
                STATUS_MORE_PROCESSING_REQUIRED) {
                return;
            }
        } else if (irp->PendingReturned && upper != nullptr) {
            // With no routine run, the pending mark is carried up one location so that the next
            // routine up still sees PendingReturned.
            upper->Control |= SL_PENDING_RETURNED;
        }
    }
}

BOOLEAN IoCancelIrp(IRP* irp) {
    irp->Cancel.store(true);
    // The exchange leaves null behind, so a second IoCancelIrp sets Cancel again but calls nothing
    // and returns FALSE.
    PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
    if (routine == nullptr) {
        return FALSE;
    }
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    // The routine receives the device at the current location, the driver that holds the packet
    // now.
    routine(current != nullptr ? current->DeviceObject : nullptr, irp);
    return TRUE;
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    return irp->CancelRoutine.exchange(routine);
}
