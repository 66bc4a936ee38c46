// Stream endpoints and their slot operations. Request packets, URBs and buffers are made once when
// the first slot starts and reused by every completion (the ring's completion path is in
// StreamRing.cpp).
#include "driver/usb/StreamEndpoint.h"

#include <new>

#include "driver/core/Device.h"
#include "driver/usb/StreamRing.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Pool.h"

namespace {

STREAM_ENDPOINT* EndpointOf(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex) {
    if (interfaceIndex >= USB_MAX_INTERFACES || pipeIndex >= USB_MAX_PIPES) {
        return nullptr;
    }
    return static_cast<STREAM_ENDPOINT*>(pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex]);
}

STREAM_SLOT* RegisteredSlot(STREAM_ENDPOINT* pEndpoint, ULONG slot) {
    if (pEndpoint == nullptr || slot >= STREAM_SLOTS || !pEndpoint->Slots[slot].bRegistered) {
        return nullptr;
    }
    return &pEndpoint->Slots[slot];
}

void SetSlotState(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot, LONG state) {
    STREAM_SLOT* pSlot = RegisteredSlot(EndpointOf(pDevice, interfaceIndex, pipeIndex), slot);
    if (pSlot != nullptr && pSlot->bStarted) {
        InterlockedExchange(&pSlot->nState, state);
    }
}

// Until no completion still hands packets to the slot; new ones see its state and skip it.
void WaitForSlotUsers(STREAM_SLOT* pSlot) {
    LARGE_INTEGER timeout{};
    timeout.QuadPart = -10'000;  // 1 ms, relative: a recheck in case the last user left before the wait
    while (ReadLong(&pSlot->nUsers) != 0) {
        KeWaitForSingleObject(&pSlot->evSlot, Executive, KernelMode, FALSE, &timeout);
    }
}

}  // namespace

STREAM_GEOMETRY StreamGeometry(ULONG interfaceIndex, ULONG pipeIndex, USBD_PIPE_TYPE pipeType) {
    const bool isochronous = pipeType == UsbdPipeTypeIsochronous;
    if (interfaceIndex == 2 && pipeIndex == 0) {
        return {isochronous ? 4u : 8u, 10};
    }
    return isochronous ? STREAM_GEOMETRY{4, 256} : STREAM_GEOMETRY{8, 128};
}

NTSTATUS RegisterStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot,
                            const STREAM_SLOT_REGISTRATION& registration) {
    if (interfaceIndex >= USB_MAX_INTERFACES || pDevice->m_pUsbInterfaces[interfaceIndex] == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (slot >= STREAM_SLOTS) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = SelectAlternateSetting(pDevice, interfaceIndex, 5);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USBD_INTERFACE_INFORMATION* pInterface = pDevice->m_pUsbInterfaces[interfaceIndex];
    if (pipeIndex >= USB_MAX_PIPES || pipeIndex >= pInterface->NumberOfPipes ||
        pInterface->Pipes[pipeIndex].PipeHandle == nullptr ||
        pInterface->Pipes[pipeIndex].MaximumPacketSize == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    if (pEndpoint == nullptr) {
        void* pMemory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(STREAM_ENDPOINT), DRIVER_POOL_TAG);
        if (pMemory == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        pEndpoint = new (pMemory) STREAM_ENDPOINT{};
        const USBD_PIPE_INFORMATION& pipe = pInterface->Pipes[pipeIndex];
        pEndpoint->hPipe = pipe.PipeHandle;
        pEndpoint->nPipeType = pipe.PipeType;
        pEndpoint->nMaxPacket = pipe.MaximumPacketSize;
        pEndpoint->nInterface = interfaceIndex;
        pEndpoint->nPipe = pipeIndex;
        pEndpoint->Geometry = StreamGeometry(interfaceIndex, pipeIndex, pipe.PipeType);
        pEndpoint->pfnDemultiplexer = registration.pfnDemultiplexer;
        KeInitializeEvent(&pEndpoint->evAllStopped, SynchronizationEvent, FALSE);
        pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex] = pEndpoint;
    }
    STREAM_SLOT& entry = pEndpoint->Slots[slot];
    if (entry.bRegistered) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    entry.Registration = registration;
    entry.bRegistered = TRUE;
    KeInitializeEvent(&entry.evSlot, SynchronizationEvent, FALSE);
    InterlockedExchange(&entry.nState, STREAM_SLOT_REGISTERED);
    if (pEndpoint->pfnDemultiplexer == nullptr) {
        pEndpoint->pfnDemultiplexer = registration.pfnDemultiplexer;
    }
    pEndpoint->nRegistered += 1;
    return STATUS_SUCCESS;
}

NTSTATUS StartStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!pSlot->bStarted) {
        KeClearEvent(&pSlot->evSlot);
        InterlockedExchange(&pSlot->nState, STREAM_SLOT_STARTED);
        pSlot->bStarted = TRUE;
        pEndpoint->nStarted += 1;
    }
    if (pEndpoint->Transfers[0].pAllocation != nullptr || pDevice->m_nDevicePowerState != PowerDeviceD0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = AllocateTransfers(pDevice, pEndpoint);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeClearEvent(&pEndpoint->evAllStopped);
    // All counted before the first is sent: a transfer that ends at once (a removed device) must
    // not bring the count to 0 while others are still to be sent, so the event is set only once.
    InterlockedExchangeAdd(&pEndpoint->nPending, static_cast<LONG>(pEndpoint->Geometry.nTransfers));
    for (ULONG i = 0; i < pEndpoint->Geometry.nTransfers; ++i) {
        SubmitTransfer(&pEndpoint->Transfers[i]);
    }
    return STATUS_SUCCESS;
}

void RunStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    SetSlotState(pDevice, interfaceIndex, pipeIndex, slot, STREAM_SLOT_RUNNING);
}

void PauseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    SetSlotState(pDevice, interfaceIndex, pipeIndex, slot, STREAM_SLOT_PAUSED);
}

void StopStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr || !pSlot->bStarted) {
        return;
    }
    pSlot->bStarted = FALSE;
    if (pEndpoint->nStarted >= 2) {
        pEndpoint->nStarted -= 1;
        InterlockedExchange(&pSlot->nState, STREAM_SLOT_STARTED);
        // The pin may take its buffers back once no completion is still filling them.
        WaitForSlotUsers(pSlot);
        return;
    }
    pEndpoint->nStarted = 0;
    if (pEndpoint->Transfers[0].pAllocation != nullptr) {
        for (ULONG i = 0; i < pEndpoint->Geometry.nTransfers; ++i) {
            IoCancelIrp(pEndpoint->Transfers[i].pIrp);
        }
        // Waited for whether or not a cancel took: a transfer between its completion and its
        // re-submission ends at re-submission, and one ended by a removal has set the event
        // already. The event, not the count, so that the last completion is done with the
        // endpoint before it is freed.
        KeWaitForSingleObject(&pEndpoint->evAllStopped, Executive, KernelMode, FALSE, nullptr);
    }
    for (STREAM_SLOT& other : pEndpoint->Slots) {
        if (other.bRegistered && ReadLong(&other.nState) >= STREAM_SLOT_STARTED) {
            InterlockedExchange(&other.nState, STREAM_SLOT_STARTED);
            KeSetEvent(&other.evSlot, IO_NO_INCREMENT, FALSE);
        }
    }
    FreeTransfers(pEndpoint);
}

NTSTATUS ReleaseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    STREAM_SLOT* pSlot = RegisteredSlot(pEndpoint, slot);
    if (pSlot == nullptr) {
        return STATUS_SUCCESS;
    }
    if (pSlot->bStarted) {
        // Released without a stop: stop it first so no completion keeps its buffers.
        StopStreamSlot(pDevice, interfaceIndex, pipeIndex, slot);
    }
    InterlockedExchange(&pSlot->nState, STREAM_SLOT_REGISTERED);
    pSlot->bRegistered = FALSE;
    pSlot->Registration = STREAM_SLOT_REGISTRATION{};
    pEndpoint->nRegistered -= 1;
    if (pEndpoint->nRegistered != 0) {
        return STATUS_SUCCESS;
    }
    FreeTransfers(pEndpoint);
    pDevice->m_pStreamEndpoints[interfaceIndex][pipeIndex] = nullptr;
    pEndpoint->~STREAM_ENDPOINT();
    ExFreePoolWithTag(pEndpoint, DRIVER_POOL_TAG);
    USBD_INTERFACE_INFORMATION* pInterface = pDevice->m_pUsbInterfaces[interfaceIndex];
    if (pInterface != nullptr && pInterface->AlternateSetting != 0) {
        return SelectInterfaceSetting(pDevice, pInterface, 0);
    }
    return STATUS_SUCCESS;
}

LONG PendingStreamTransfers(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex) {
    STREAM_ENDPOINT* pEndpoint = EndpointOf(pDevice, interfaceIndex, pipeIndex);
    return pEndpoint != nullptr ? ReadLong(&pEndpoint->nPending) : 0;
}
