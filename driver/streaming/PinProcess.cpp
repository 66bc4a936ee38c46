// Process runs at dispatch level; it takes the stream spin lock for the leading edge and the pin's
// own lock for the pending list, never both at once.
#include "driver/streaming/PinProcess.h"

#include <new>

#include "driver/core/Device.h"
#include "driver/streaming/PinContext.h"
#include "platform/kernel/Pool.h"

namespace {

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

// The buffer the transfers write: a bounce buffer for video (the pipeline makes the client's
// picture from it), the client's own buffer for the other kinds when it holds a whole unit.
UCHAR* FrameBuffer(const PIN_CONTEXT* pContext, const KSSTREAM_POINTER* pClone) {
    if (pContext->nKind == PIN_KIND_VIDEO) {
        auto* pBounce = static_cast<UCHAR*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, pContext->nBufferSize, DRIVER_POOL_TAG));
        if (pBounce != nullptr) {
            pBounce[0] = pBounce[1] = pBounce[2] = pBounce[3] = 0;
        }
        return pBounce;
    }
    const KSSTREAM_HEADER* pHeader = pClone->StreamHeader;
    if (pHeader == nullptr || pHeader->Data == nullptr || pHeader->FrameExtent < pContext->nBufferSize) {
        return nullptr;
    }
    return static_cast<UCHAR*>(pHeader->Data);
}

}  // namespace

NTSTATUS ProcessCapturePin(KSPIN* pin) {
    PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    CDevice* pDevice = pContext->pDevice;
    if (pDevice->CustomAnalogAudioDirectSoundPatchProperty != 0 && pContext->pThread == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    KSSTREAM_POINTER* pLeading = nullptr;
    KSSTREAM_POINTER* pClone = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    {
        CStreamLock held(pDevice);
        pLeading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (pLeading == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        status = KsStreamPointerClone(pLeading, nullptr, sizeof(FRAME_CONTEXT), &pClone);
        if (!NT_SUCCESS(status)) {
            KsStreamPointerUnlock(pLeading, FALSE);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    auto* pFrame = new (pClone->Context) FRAME_CONTEXT{};
    pFrame->pClone = pClone;
    pFrame->pBuffer = FrameBuffer(pContext, pClone);
    if (pFrame->pBuffer == nullptr) {
        // No memory for the bounce buffer, or a client buffer too small for a unit: the buffer is
        // passed and completes empty.
        CStreamLock held(pDevice);
        pClone->StreamHeader->DataUsed = 0;
        KsStreamPointerUnlock(pClone, FALSE);
        KsStreamPointerDelete(pClone);
        KsStreamPointerUnlock(pLeading, TRUE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        CStreamLock held(pDevice);
        status = KsStreamPointerAdvance(pLeading);
    }
    // Running off the queued buffers is not a failure: the clone holds its buffer and the edge
    // waits for the next one.
    if (!NT_SUCCESS(status) && status != STATUS_DEVICE_NOT_READY) {
        if (pContext->nKind == PIN_KIND_VIDEO) {
            ExFreePoolWithTag(pFrame->pBuffer, DRIVER_POOL_TAG);
        }
        CStreamLock held(pDevice);
        KsStreamPointerUnlock(pClone, FALSE);
        KsStreamPointerDelete(pClone);
        KsStreamPointerUnlock(pLeading, FALSE);
        return status;
    }
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pContext->lockPending, &irql);
    FrameListPushTail(&pContext->PendingList, pFrame);
    KeReleaseSpinLock(&pContext->lockPending, irql);
    return status;
}
