// The video pin's link to the frame pipeline: its geometry, the per-channel deinterlacer
// resources, and the step that turns a completed bounce buffer into the client's picture.
#pragma once

#include "driver/processing/CaptureGeometry.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

class CDevice;
struct PIN_CONTEXT;

NTSTATUS PlanVideoGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                           LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry);
// The deinterlacer buffers of the pin's channel (uncompressed formats).
NTSTATUS CreateVideoChannelResources(CDevice* pDevice, PIN_CONTEXT* pContext);
// The channel's deinterlacer buffers.
void FreeVideoChannelResources(CDevice* pDevice, PIN_CONTEXT* pContext);
// The fields and frame the pipeline kept for the pin.
void ReleaseVideoPinPictures(PIN_CONTEXT* pContext);
// Begin streaming: the deinterlacer history of channel 0 holds no picture of the new run.
void ForgetDeinterlaceHistory(CDevice* pDevice);
// Writes the client's picture from the bounce buffer, which it takes over (freed or retained).
// STATUS_BUFFER_TOO_SMALL when the client's buffer cannot hold the picture.
NTSTATUS DeliverVideoPicture(PIN_CONTEXT* pContext, UCHAR* pBounce, UCHAR* pClientData, ULONG frameExtent);
