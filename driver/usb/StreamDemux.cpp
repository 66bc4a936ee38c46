// Video and audio demultiplexers. They run in the transfers' completion routine at dispatch level:
// no waiting, no allocation, and every length is checked against the destination before copying.
#include "driver/usb/StreamDemux.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/SignalState.h"
#include "platform/ks/KsFormats.h"

namespace {

// Frame sizes (W x H x 2) of the widths 160-720 with 240/288 lines (one field a frame) and with
// 480/576 lines (two fields a frame); the narrow widths 320-360 have their own tables.
constexpr ULONG NARROW_ONE_FIELD[] = {153600, 168960, 172800, 184320, 202752, 207360};
constexpr ULONG NARROW_TWO_FIELDS[] = {307200, 337920, 345600, 368640, 405504, 414720};
constexpr ULONG WIDE_ONE_FIELD[] = {76800,  84480,  86400,  92160,  101376, 103680, 122880,
                                    147456, 307200, 337920, 345600, 368640, 405504, 414720};
constexpr ULONG WIDE_TWO_FIELDS[] = {153600, 168960, 172800, 184320, 202752, 207360, 245760,
                                     294912, 614400, 675840, 691200, 737280, 811008, 829440};

template <size_t N>
bool Contains(const ULONG (&table)[N], ULONG value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Bytes still free in a stream's buffer past its fill; 0 when a broken state has it overfull.
ULONG Room(const STREAM_ASSEMBLY* pStream) {
    return pStream->nFill < pStream->nCapacity ? pStream->nCapacity - pStream->nFill : 0;
}

// A unit begun before the stream's first field boundary holds the tail of a field that started
// before the stream did: its size may even match, but its bytes are from the wrong lines.
void MarkUnaligned(STREAM_ASSEMBLY* pStream, ULONG slot, DEMUX_OUTPUT* pOutput) {
    if (pStream->bFieldAligned == 0) {
        pOutput->bDiscard[slot] = 1;
    }
}

void CompleteUnit(STREAM_ASSEMBLY* pStream, ULONG slot, ULONG filledSize, DEMUX_OUTPUT* pOutput) {
    pStream->llPictureNumber += 1;
    pOutput->llPictureValue[slot] = pStream->llPictureNumber;
    pOutput->bDiscard[slot] |= pStream->bPendingDiscard;
    pStream->bPendingDiscard = 0;
    pOutput->bComplete[slot] = 1;
    pOutput->nFilledSize[slot] = filledSize;
    pStream->nFill = 0;
}

void StoreVideoPayload(STREAM_ASSEMBLY* pVideo, UCHAR* pBuffer, const UCHAR* pPayload, ULONG count,
                       DEMUX_OUTPUT* pOutput) {
    if (pBuffer == nullptr) {
        pVideo->bPendingDiscard = 1;
        return;
    }
    const ULONGLONG end = ULONGLONG{VIDEO_BUFFER_HEADER} + pVideo->nFill + count;
    if (end > pVideo->nCapacity) {
        pOutput->bDiscard[STREAM_SLOT_VIDEO] = 1;
        return;
    }
    std::memcpy(pBuffer + VIDEO_BUFFER_HEADER + pVideo->nFill, pPayload, count);
    pVideo->nFill += count;
}

void CompleteVideoFrame(STREAM_ASSEMBLY* pVideo, UCHAR* pBuffer, const UCHAR* pHeader, ULONG expectedSize,
                        DEMUX_OUTPUT* pOutput, CDevice* pDevice) {
    const ULONG slot = STREAM_SLOT_VIDEO;
    if (pVideo->nFill != expectedSize) {
        pOutput->bDiscard[slot] = 1;
    }
    if (pBuffer != nullptr && pVideo->nCapacity >= VIDEO_PACKET_HEADER) {
        std::memcpy(pBuffer, pHeader, VIDEO_PACKET_HEADER);
    } else {
        pOutput->bDiscard[slot] = 1;
    }
    ULONG filledSize = pVideo->nFill;
    if (LoadShared(pDevice->CustomAnalogVideoSplitProperty) > 1) {
        // After an input switch the next two frames still show the old input or a mix.
        const ULONG settled = CountSplitFrame(pDevice);
        if (settled == 1 || settled == 2) {
            pOutput->bDiscard[slot] = 1;
        }
        filledSize = CurrentSplitInput(pDevice);
    }
    CompleteUnit(pVideo, slot, filledSize, pOutput);
}

}  // namespace

ULONG VideoUnitKind(ULONG outputWidth, ULONG frameSize) {
    const bool narrow = outputWidth == 320 || outputWidth == 352 || outputWidth == 360;
    if (narrow ? Contains(NARROW_ONE_FIELD, frameSize) : Contains(WIDE_ONE_FIELD, frameSize)) {
        return 1;
    }
    if (narrow ? Contains(NARROW_TWO_FIELDS, frameSize) : Contains(WIDE_TWO_FIELDS, frameSize)) {
        return 2;
    }
    return 0;
}

void DemultiplexVideo(STREAM_ASSEMBLY* const* ppStreams, const UCHAR* pData, ULONG nLength,
                      UCHAR* const* ppBuffers, DEMUX_OUTPUT* pOutput, CDevice* pDevice) {
    if (pData == nullptr || nLength < VIDEO_PACKET_HEADER || (nLength & 1) != 0) {
        return;
    }
    STREAM_ASSEMBLY* pVideo = ppStreams[STREAM_SLOT_VIDEO];
    UCHAR* pVideoBuffer = ppBuffers[STREAM_SLOT_VIDEO];
    if (pVideo == nullptr) {
        // Pins publish the current streams while transfers run.
        pVideo =
            std::atomic_ref<STREAM_ASSEMBLY*>(pDevice->m_pCurrentVideoStream).load(std::memory_order_acquire);
        pVideoBuffer = nullptr;
    }
    if (pVideo == nullptr) {
        return;
    }
    STREAM_ASSEMBLY* pVbi = nullptr;
    UCHAR* pVbiBuffer = nullptr;
    if (pVideo->nOutputWidth == 720) {
        pVbi = ppStreams[STREAM_SLOT_VBI];
        pVbiBuffer = ppBuffers[STREAM_SLOT_VBI];
        if (pVbi == nullptr) {
            pVbi = std::atomic_ref<STREAM_ASSEMBLY*>(pDevice->m_pCurrentVbiStream)
                       .load(std::memory_order_acquire);
            pVbiBuffer = nullptr;
        }
    }
    const UCHAR header = pData[0];
    if ((header & VIDEO_HEADER_MARKER) == 0) {
        const UCHAR* pPayload = pData + VIDEO_PACKET_HEADER;
        ULONG remaining = nLength - VIDEO_PACKET_HEADER;
        if (pVbi != nullptr) {
            // The VBI lines come first in every field; their share leaves the video data even
            // when the VBI pin has nowhere to put it.
            const ULONG share = std::min(remaining, Room(pVbi));
            if (pVbiBuffer != nullptr) {
                std::memcpy(pVbiBuffer + pVbi->nFill, pPayload, share);
            } else if (share != 0) {
                pVbi->bPendingDiscard = 1;
            }
            pVbi->nFill += share;
            pPayload += share;
            remaining -= share;
        }
        if (remaining != 0) {
            StoreVideoPayload(pVideo, pVideoBuffer, pPayload, remaining, pOutput);
        }
        return;
    }

    ULONG kind = VideoUnitKind(pVideo->nOutputWidth, pVideo->nFrameSize);
    ULONG expectedSize = pVideo->nFrameSize;
    if (LoadShared(pDevice->CustomAnalogVideoFlexibleResolutionPatchProperty) != 0) {
        // The device then always sends full 720-wide frames of the standard's line count.
        kind = 2;
        const ULONG standard = std::atomic_ref<ULONG>(pDevice->AnalogVideoDecoderStandardProperty)
                                   .load(std::memory_order_relaxed);
        expectedSize =
            (standard & SETTING_VALUE_MASK & KS_AnalogVideo_525_Lines) != 0 ? 720 * 480 * 2 : 720 * 576 * 2;
    }
    bool complete = kind == 1;
    if (kind == 2) {
        if ((pVideo->nFieldCounter & 1) == 0 && (header & VIDEO_HEADER_SECOND_FIELD) == 0) {
            pVideo->nFieldCounter += 1;
        } else {
            complete = true;
            pVideo->nFieldCounter = 0;
            if ((header & VIDEO_HEADER_SECOND_FIELD) == 0) {
                // Two first fields in a row: the second field's marker was lost, so the buffer
                // holds parts of two frames even when its size is right.
                pOutput->bDiscard[STREAM_SLOT_VIDEO] = 1;
            }
        }
    }
    if (complete) {
        MarkUnaligned(pVideo, STREAM_SLOT_VIDEO, pOutput);
        CompleteVideoFrame(pVideo, pVideoBuffer, pData, expectedSize, pOutput, pDevice);
    }
    pVideo->bFieldAligned = 1;
    if (pVbi != nullptr) {
        if (pVbi->nFill != pVbi->nCapacity) {
            pOutput->bDiscard[STREAM_SLOT_VBI] = 1;
        }
        MarkUnaligned(pVbi, STREAM_SLOT_VBI, pOutput);
        pVbi->bFieldAligned = 1;
        const ULONG field = (header & VIDEO_HEADER_SECOND_FIELD) != 0 ? 1 : 0;
        CompleteUnit(pVbi, STREAM_SLOT_VBI, (pVbi->nFill & ~1u) | field, pOutput);
    }
    if (pDevice->m_nAudioBuffersDelivered.load(std::memory_order_relaxed) != 0) {
        pDevice->m_nVideoFieldCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void DemultiplexAudio(STREAM_ASSEMBLY* const* ppStreams, const UCHAR* pData, ULONG nLength,
                      UCHAR* const* ppBuffers, DEMUX_OUTPUT* pOutput, CDevice* pDevice) {
    ULONG length = nLength & ~3u;
    if (pData == nullptr || length == 0) {
        return;
    }
    // The first audio data after a power-on may open with the 2-byte start marker.
    if (NoteAudioData(pDevice) && pData[0] == 0xFF && pData[1] == 0xFF) {
        pData += 2;
        length -= 2;
    }
    STREAM_ASSEMBLY* pAudio = ppStreams[STREAM_SLOT_AUDIO];
    if (pAudio == nullptr) {
        return;
    }
    const ULONG slot = STREAM_SLOT_AUDIO;
    UCHAR* pBuffer = ppBuffers[slot];
    if (pAudio->nCarryCount != 0 && pAudio->nCarryCount <= pAudio->nCapacity &&
        pAudio->nCarryCount <= pAudio->nCarryCapacity && pAudio->pCarryBuffer != nullptr) {
        if (pBuffer != nullptr) {
            std::memcpy(pBuffer, pAudio->pCarryBuffer, pAudio->nCarryCount);
        } else {
            pOutput->bDiscard[slot] = 1;
        }
        pAudio->nFill = pAudio->nCarryCount;
    }
    pAudio->nCarryCount = 0;
    const ULONG room = Room(pAudio);
    if (length < room) {
        if (pBuffer != nullptr) {
            std::memcpy(pBuffer + pAudio->nFill, pData, length);
        } else {
            pAudio->bPendingDiscard = 1;
        }
        pAudio->nFill += length;
        return;
    }
    if (pBuffer != nullptr) {
        std::memcpy(pBuffer + pAudio->nFill, pData, room);
    } else {
        pOutput->bDiscard[slot] = 1;
    }
    const ULONG rest = length - room;
    ULONG kept = 0;
    if (pAudio->pCarryBuffer != nullptr) {
        kept = std::min(rest, pAudio->nCarryCapacity);
        std::memcpy(pAudio->pCarryBuffer, pData + room, kept);
        pAudio->nCarryCount = kept;
    }
    // The filled size reported is the buffer's whole capacity: it is full.
    CompleteUnit(pAudio, slot, pAudio->nCapacity, pOutput);
    if (kept < rest && pAudio->pCarryBuffer != nullptr) {
        // A packet larger than a buffer and the carry together: the next unit lost samples.
        pAudio->bPendingDiscard = 1;
    }
}
