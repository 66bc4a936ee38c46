// The frame completers of the capture pins: they stamp a finished buffer's stream header (time,
// duration, option flags, the frame information) and fill or finish the client's data.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsStream.h"

struct PIN_CONTEXT;
struct FRAME_CONTEXT;

// One finished (or, from a flush, abandoned) buffer as the stream thread hands it over.
struct COMPLETED_FRAME {
    // The bounce buffer (video) or the client's data (VBI); null from a flush.
    UCHAR* pBuffer;
    // Bytes written, or for video in split mode the sub-channel; for VBI bit 0 is the field.
    ULONG nFilledSize;
    LONGLONG llPictureValue;
    BOOLEAN bDiscard;
    KSSTREAM_HEADER* pHeader;
};

// Time stamps and frame information, then the picture through the frame step. `now` is the
// pin's clock reading (ignored without a clock).
void CompleteVideoFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now);
void CompleteVbiFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now);

// The kind's completer with the clock read now.
void CompleteFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame);
