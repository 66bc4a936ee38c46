// Until the frame pipeline is linked in, the picture step copies the native picture from the
// bounce buffer into the client's buffer as the fields arrived in it (field after field, not
// woven), and the native geometry is the requested one.
#include "driver/streaming/VideoFrameStep.h"

#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/StreamAssembly.h"
#include "driver/streaming/PinContext.h"
#include "platform/kernel/Pool.h"

NTSTATUS PlanVideoGeometry(CDevice*, ULONG width, ULONG height, ULONG bitCount, LONGLONG avgTimePerFrame,
                           VIDEO_PIN_GEOMETRY* pGeometry) {
    const ULONGLONG native = ULONGLONG{width} * height * 2;
    const ULONGLONG output = ULONGLONG{width} * height * bitCount / 8;
    if (width == 0 || height == 0 || native + VIDEO_BUFFER_HEADER > 0xFFFFFFFFull || output > 0xFFFFFFFFull) {
        return STATUS_INVALID_PARAMETER;
    }
    *pGeometry = VIDEO_PIN_GEOMETRY{};
    pGeometry->nNativeWidth = width;
    pGeometry->nNativeHeight = height;
    pGeometry->nNativeFrameSize = static_cast<ULONG>(native);
    pGeometry->nBufferSize = static_cast<ULONG>(native) + VIDEO_BUFFER_HEADER;
    pGeometry->nOutputWidth = width;
    pGeometry->nOutputHeight = height;
    pGeometry->nOutputStride = width;
    pGeometry->nOutputFrameSize = static_cast<ULONG>(output);
    pGeometry->nOutputBitCount = bitCount;
    pGeometry->llAvgTimePerFrame = avgTimePerFrame;
    return STATUS_SUCCESS;
}

NTSTATUS CreateVideoChannelResources(CDevice*, PIN_CONTEXT*) {
    return STATUS_SUCCESS;
}

void FreeVideoChannelResources(CDevice*, PIN_CONTEXT*) {}

void ForgetDeinterlaceHistory(CDevice*) {}

NTSTATUS DeliverVideoPicture(PIN_CONTEXT* pContext, UCHAR* pBounce, UCHAR* pClientData, ULONG frameExtent) {
    const VIDEO_PIN_GEOMETRY& geometry = pContext->Pipeline.Geometry;
    NTSTATUS status = STATUS_BUFFER_TOO_SMALL;
    if (pBounce != nullptr && pClientData != nullptr && frameExtent >= geometry.nOutputFrameSize &&
        geometry.nOutputFrameSize <= geometry.nNativeFrameSize) {
        std::memcpy(pClientData, pBounce + VIDEO_BUFFER_HEADER, geometry.nOutputFrameSize);
        status = STATUS_SUCCESS;
    }
    if (pBounce != nullptr) {
        ExFreePoolWithTag(pBounce, DRIVER_POOL_TAG);
    }
    return status;
}
