// The geometry of a video pin: what the device is asked to send per bounce buffer (native) and
// what the client gets (output). Planned once when the pin is created.
#pragma once

#include "platform/kernel/NtTypes.h"

class CDevice;

struct VIDEO_PIN_GEOMETRY {
    ULONG nNativeWidth = 0;
    ULONG nNativeHeight = 0;
    // nNativeWidth x nNativeHeight x 2: the YUY2 bytes the device sends per buffer.
    ULONG nNativeFrameSize = 0;
    // Bytes of each bounce buffer: its header and room for the native frame.
    ULONG nBufferSize = 0;
    ULONG nOutputWidth = 0;
    ULONG nOutputHeight = 0;
    // In pixels; a client line is 2 x nOutputStride bytes.
    ULONG nOutputStride = 0;
    // nOutputWidth x nOutputHeight x bits / 8.
    ULONG nOutputFrameSize = 0;
    ULONG nOutputBitCount = 0;
    LONGLONG llAvgTimePerFrame = 0;
    // The device's full-width frame of the standard is captured and each field scaled to the
    // output, because the device sends no unit of the requested size.
    bool bScaled = false;
};

// Bounce buffer of the patch modes: room for the largest frame any input may be scaled from.
inline constexpr ULONG PATCH_BOUNCE_BUFFER_SIZE = 6635552;

// Plans the geometry for a requested width x height (pixels, height positive), bit count and frame
// interval (100 ns), from the device's patch settings and video standard, and makes the native
// size the one the capture window programming uses. Fails with STATUS_INVALID_PARAMETER (and sets
// nothing) for a size whose frame or buffer would not fit 32 bits or that is zero.
NTSTATUS ComputeNativeCaptureGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                                      LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry);
// The same request planned as a scaled capture (bScaled): the native size is the full-width frame
// of the device's standard (720 x 480 or 720 x 576), the bounce buffer holds exactly that frame.
NTSTATUS ComputeScaledCaptureGeometry(CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount,
                                      LONGLONG avgTimePerFrame, VIDEO_PIN_GEOMETRY* pGeometry);
