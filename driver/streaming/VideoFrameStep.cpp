// The video pin's calls into the frame pipeline.
#include "driver/streaming/VideoFrameStep.h"

#include "driver/core/Device.h"
#include "driver/processing/FramePipeline.h"
#include "driver/streaming/PinContext.h"
#include "driver/usb/StreamDemux.h"

NTSTATUS PlanVideoGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                           LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry) {
    const NTSTATUS status =
        ComputeNativeCaptureGeometry(pDevice, width, height, bitCount, avgTimePerFrame, pGeometry);
    // A YUY2 picture the device never sends as a unit (800 x 600 of the preview pair, say) would
    // never complete: the full frame of the standard is captured instead and scaled to it.
    if (NT_SUCCESS(status) && bitCount == 16 &&
        VideoUnitKind(pGeometry->nNativeWidth, pGeometry->nNativeFrameSize) == 0) {
        return ComputeScaledCaptureGeometry(pDevice, width, height, bitCount, avgTimePerFrame, pGeometry);
    }
    return status;
}

NTSTATUS CreateVideoChannelResources(CDevice* pDevice, PIN_CONTEXT* pContext) {
    // Indices past the per-channel tables (the virtual device's, a channel group's upper ones)
    // run without a deinterlacer of their own.
    if (pContext->nChannel >= SETTING_CHANNELS) {
        return STATUS_SUCCESS;
    }
    const VIDEO_PIN_GEOMETRY& geometry = pContext->Pipeline.Geometry;
    return CreateChannelDeinterlacer(pDevice, pContext->nChannel, geometry.nOutputWidth,
                                     geometry.nOutputHeight, geometry.nOutputBitCount);
}

void FreeVideoChannelResources(CDevice* pDevice, PIN_CONTEXT* pContext) {
    FreeChannelDeinterlacer(pDevice, pContext->nChannel);
}

void ReleaseVideoPinPictures(PIN_CONTEXT* pContext) {
    ReleaseVideoPipeline(&pContext->Pipeline);
}

void ForgetDeinterlaceHistory(CDevice* pDevice) {
    InvalidateDeinterlaceHistory(pDevice, 0);
}

NTSTATUS DeliverVideoPicture(PIN_CONTEXT* pContext, UCHAR* pBounce, UCHAR* pClientData, ULONG frameExtent) {
    VIDEO_FRAME_JOB job;
    job.pPipeline = &pContext->Pipeline;
    job.pBuffer = pBounce;
    job.nBufferSize = pContext->nBufferSize;
    job.pClientData = pClientData;
    job.nFrameExtent = frameExtent;
    return ProcessVideoFrame(pContext->pDevice, &job);
}
