// The frame pipeline of a video pin: turns the fields in a completed bounce buffer into the
// client's picture (weave, field copy, line averaging or resize), then runs the software
// deinterlacer and the mirror the settings ask for. Runs on the pin's stream thread; nothing here
// allocates per frame.
#pragma once

#include "driver/processing/CaptureGeometry.h"
#include "platform/kernel/NtTypes.h"

class CDevice;

// Per-pin state the pipeline keeps from frame to frame. Zero-initialised with the pin; released
// by ReleaseVideoPipeline when the pin closes.
struct VIDEO_PIPELINE {
    VIDEO_PIN_GEOMETRY Geometry;
    // Retained fields of the field path, [parity][0 = older, 1 = newer].
    UCHAR* pRetainedField[2][2] = {};
    // The retained frame of the frame path; its presence means the first frame has been shown.
    UCHAR* pRetainedFrame = nullptr;
};

// One completed frame handed to the pipeline.
struct VIDEO_FRAME_JOB {
    VIDEO_PIPELINE* pPipeline = nullptr;
    // A pool block (ExAllocatePoolWithTag) of nBufferSize bytes: the 32-byte header the transfers
    // wrote, then the native picture. The pipeline owns it from the call on: it frees it or keeps
    // it as a retained field or frame, also when the call fails.
    UCHAR* pBuffer = nullptr;
    ULONG nBufferSize = 0;
    // The client's buffer and its FrameExtent in bytes.
    UCHAR* pClientData = nullptr;
    ULONG nFrameExtent = 0;
};

// Writes the client picture for one bounce buffer. STATUS_SUCCESS also when the native size is
// neither a field nor a frame (the client buffer is then left as it was); STATUS_INVALID_PARAMETER
// when the job lacks a pipeline, a buffer or a client buffer; STATUS_BUFFER_TOO_SMALL when the
// bounce buffer cannot hold its header and the native frame or the client buffer cannot hold the
// output picture (nothing is written then).
NTSTATUS ProcessVideoFrame(CDevice* pDevice, VIDEO_FRAME_JOB* pJob);

// Frees the retained fields and frame (pin close).
void ReleaseVideoPipeline(VIDEO_PIPELINE* pPipeline);

// The software deinterlacer's buffers of one channel: created at video pin creation for
// uncompressed formats (replacing those the channel had), freed at the pin's close. The per-frame
// step always uses channel 0's and skips the deinterlace while channel 0 has none or they were
// made for another picture size.
NTSTATUS CreateChannelDeinterlacer(CDevice* pDevice, ULONG channel, ULONG width, ULONG height,
                                   ULONG bitCount);
void FreeChannelDeinterlacer(CDevice* pDevice, ULONG channel);
// Every channel's (device removal).
void FreeAllChannelDeinterlacers(CDevice* pDevice);
// Begin streaming: no history slot holds a picture of this run any more.
void InvalidateDeinterlaceHistory(CDevice* pDevice, ULONG channel);
