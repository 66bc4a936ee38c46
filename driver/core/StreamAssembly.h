// What the streaming transfers share with the pins that consume them: the frame context a pin puts
// on its pending list, the list itself, the per-stream assembly state the demultiplexers advance,
// and the record a pin registers on a pipe's slot. Kept at the ground so that the USB transport
// fills the pins' buffers without knowing the pin objects.
#pragma once

#include "platform/kernel/NtTypes.h"
#include "platform/kernel/Sync.h"

class CDevice;

// A pipe carries at most this many consuming streams; the slot number is the stream kind.
inline constexpr ULONG STREAM_SLOTS = 32;
inline constexpr ULONG STREAM_SLOT_VIDEO = 0;
inline constexpr ULONG STREAM_SLOT_AUDIO = 1;
inline constexpr ULONG STREAM_SLOT_VBI = 3;

// Slot states; data is stored only while paused or running.
inline constexpr LONG STREAM_SLOT_REGISTERED = 0;
inline constexpr LONG STREAM_SLOT_STARTED = 1;
inline constexpr LONG STREAM_SLOT_PAUSED = 2;
inline constexpr LONG STREAM_SLOT_RUNNING = 3;

// Video bounce buffers start with this header; the completing marker's 4 header bytes go there.
inline constexpr ULONG VIDEO_BUFFER_HEADER = 32;

// One buffer on a pin's pending list. The transfers fill it; the pin owns it again once its
// semaphore has been released for it.
struct FRAME_CONTEXT {
    FRAME_CONTEXT* pNext = nullptr;
    PVOID pClone = nullptr;
    UCHAR* pBuffer = nullptr;
    ULONG nFilledSize = 0;
    LONGLONG llPictureValue = 0;
    UCHAR bComplete = 0;
    // Only ever ORed while the frame is being filled.
    UCHAR bDiscard = 0;
};

// A pin's pending list, touched only under the pin's spin lock.
struct FRAME_LIST {
    FRAME_CONTEXT* pHead = nullptr;
    FRAME_CONTEXT* pTail = nullptr;
};

inline void FrameListPushTail(FRAME_LIST* pList, FRAME_CONTEXT* pFrame) {
    pFrame->pNext = nullptr;
    if (pList->pTail != nullptr) {
        pList->pTail->pNext = pFrame;
    } else {
        pList->pHead = pFrame;
    }
    pList->pTail = pFrame;
}

inline FRAME_CONTEXT* FrameListPopHead(FRAME_LIST* pList) {
    FRAME_CONTEXT* pFrame = pList->pHead;
    if (pFrame != nullptr) {
        pList->pHead = pFrame->pNext;
        if (pList->pHead == nullptr) {
            pList->pTail = nullptr;
        }
        pFrame->pNext = nullptr;
    }
    return pFrame;
}

// Assembly state of one consuming stream; reset when the stream starts. Advanced only by the
// pipe's demultiplexer.
struct STREAM_ASSEMBLY {
    // Bytes each buffer of the stream holds (a video buffer's header included).
    ULONG nCapacity = 0;
    ULONG nFill = 0;
    UCHAR bPendingDiscard = 0;
    // Set at the first field boundary the stream sees: a unit begun before it started mid-field.
    UCHAR bFieldAligned = 0;
    ULONG nFieldCounter = 0;
    LONGLONG llPictureNumber = 0;
    // Video: the output width and the frame's W x H x 2 bytes.
    ULONG nOutputWidth = 0;
    ULONG nFrameSize = 0;
    // Audio: bytes of the last packet that did not fit its buffer, kept for the next one.
    ULONG nCarryCount = 0;
    UCHAR* pCarryBuffer = nullptr;
    ULONG nCarryCapacity = 0;
};

// Per-packet outputs of a demultiplexer, per slot; cleared before each packet.
struct DEMUX_OUTPUT {
    ULONG nFilledSize[STREAM_SLOTS];
    LONGLONG llPictureValue[STREAM_SLOTS];
    UCHAR bComplete[STREAM_SLOTS];
    UCHAR bDiscard[STREAM_SLOTS];
};

// Called once per packet: the active slots' streams (null where none), the packet, the buffer at
// the head of each slot's pending list (null where none) and the outputs to fill.
using PFN_STREAM_DEMULTIPLEXER = void (*)(STREAM_ASSEMBLY* const* ppStreams, const UCHAR* pData,
                                          ULONG nLength, UCHAR* const* ppBuffers, DEMUX_OUTPUT* pOutput,
                                          CDevice* pDevice);

// What a pin hands over when it registers on a slot. The pointers stay the pin's and must outlive
// the registration.
struct STREAM_SLOT_REGISTRATION {
    STREAM_ASSEMBLY* pStream = nullptr;
    KSPIN_LOCK* pPendingLock = nullptr;
    FRAME_LIST* pPendingList = nullptr;
    // Stored for the pin; not read by the transfers.
    PVOID pSecondList = nullptr;
    KSEMAPHORE* pSemaphore = nullptr;
    PFN_STREAM_DEMULTIPLEXER pfnDemultiplexer = nullptr;
};
