// Video and VBI frame completers; they run on the pin's stream thread only (and in the flush of a
// stopped pin), so the pin's timing state needs no lock.
#include "driver/streaming/FrameCompleters.h"

#include <atomic>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/AudioCompleter.h"
#include "driver/streaming/PinContext.h"
#include "driver/streaming/VideoFrameStep.h"
#include "platform/kernel/Pool.h"

namespace {

constexpr ULONG TIME_FLAGS = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
// Durations of one VBI field in 100 ns: 525-line and 625-line systems.
constexpr LONGLONG VBI_FIELD_525 = 166833;
constexpr LONGLONG VBI_FIELD_625 = 200000;
// The VBI line that carries CGMS-A in a 525-line unit, and the samples of its payload bits.
constexpr ULONG CGMS_UNIT_SIZE = 17280;
constexpr ULONG CGMS_SAMPLES[] = {14945, 14965, 14985, 15005, 15025, 15045};
constexpr UCHAR CGMS_THRESHOLD = 128;

struct TAIL_REPAIR {
    ULONG nUnitSize;
    ULONG nFirstByte;
};
// The last lines of a unit arrive with their odd samples damaged; each takes the one before.
constexpr TAIL_REPAIR TAIL_REPAIRS[] = {{17280, 14400}, {23040, 21600}, {25920, 24480}};

ULONG StartOptions(PIN_CONTEXT* pContext) {
    ULONG options = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    if (pContext->bDiscontinuity.exchange(0) != 0) {
        options |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    return options;
}

// Consecutive frames are never closer than one frame duration; a late frame takes the clock.
LONGLONG SpacedTime(PIN_CONTEXT* pContext, bool discontinuity, LONGLONG duration, LONGLONG now) {
    if (!discontinuity && now - pContext->llLastTime < duration) {
        const LONGLONG time = pContext->llLastTime + duration;
        pContext->nDrift =
            static_cast<LONG>(static_cast<ULONG>(pContext->nDrift) + static_cast<ULONG>(time - now));
        pContext->llLastTime = time;
        return time;
    }
    pContext->llLastTime = now;
    pContext->nDrift = 0;
    return now;
}

LONGLONG PictureNumberOf(PIN_CONTEXT* pContext, LONGLONG pictureValue) {
    if (pictureValue != 0) {
        pContext->llPictureNumber.store(pictureValue, std::memory_order_relaxed);
        return pictureValue;
    }
    return pContext->llPictureNumber.load(std::memory_order_relaxed);
}

void RepairVbiTail(PIN_CONTEXT* pContext, UCHAR* pData) {
    CDevice* pDevice = pContext->pDevice;
    const ULONG size = pContext->nVbiBufferSize;
    for (const TAIL_REPAIR& repair : TAIL_REPAIRS) {
        if (repair.nUnitSize == size) {
            for (ULONG i = repair.nFirstByte + 1; i < size; i += 2) {
                pData[i] = pData[i - 1];
            }
        }
    }
    if (size == CGMS_UNIT_SIZE) {
        ULONG cgms = 0;
        for (ULONG sample : CGMS_SAMPLES) {
            cgms |= pData[sample] > CGMS_THRESHOLD ? 1 : 0;
        }
        std::atomic_ref<ULONG>(pDevice->AnalogCopyProtCgmsaProperty).store(cgms, std::memory_order_relaxed);
    }
}

}  // namespace

void CompleteVideoFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now) {
    KSSTREAM_HEADER* pHeader = frame.pHeader;
    ULONG options = StartOptions(pContext);
    const bool discontinuity = (options & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0;
    LONGLONG time = 0;
    if (pContext->pClock != nullptr) {
        options |= TIME_FLAGS;
        pHeader->Duration = pContext->llAvgTimePerFrame;
        time = SpacedTime(pContext, discontinuity, pContext->llAvgTimePerFrame, now);
    } else {
        pHeader->Duration = 0;
    }
    if (auto* pInfo = KsStreamHeaderExtension<KS_FRAME_INFO>(pHeader)) {
        pInfo->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
        pInfo->dwFrameFlags = 0;
        pInfo->PictureNumber = PictureNumberOf(pContext, frame.llPictureValue);
        pInfo->DropCount = 0;
    }
    if (pContext->pClock != nullptr) {
        // The two low bits carry the sub-channel in split mode, so that a client can tell the
        // inputs apart.
        const ULONG subChannel =
            pContext->pDevice->CustomAnalogVideoSplitProperty > 1 ? frame.nFilledSize & 3 : 0;
        time = (time & ~LONGLONG{3}) + subChannel;
    }
    pHeader->PresentationTime.Time = time;
    pHeader->OptionsFlags = options;
    if (frame.bDiscard) {
        pContext->bDiscontinuity.store(1);
        pHeader->DataUsed = 0;
        if (frame.pBuffer != nullptr) {
            ExFreePoolWithTag(frame.pBuffer, DRIVER_POOL_TAG);
        }
        return;
    }
    pHeader->DataUsed = pHeader->FrameExtent;
    const NTSTATUS status = DeliverVideoPicture(pContext, frame.pBuffer, static_cast<UCHAR*>(pHeader->Data),
                                                pHeader->FrameExtent);
    if (!NT_SUCCESS(status)) {
        // The client's buffer could not take the picture: nothing in it is a frame.
        pHeader->DataUsed = 0;
    }
}

void CompleteVbiFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now) {
    KSSTREAM_HEADER* pHeader = frame.pHeader;
    ULONG options = StartOptions(pContext);
    if (pContext->pClock != nullptr) {
        options |= TIME_FLAGS;
        pHeader->PresentationTime.Time = now;
        const ULONG standard = std::atomic_ref<ULONG>(pContext->pDevice->AnalogVideoDecoderStandardProperty)
                                   .load(std::memory_order_relaxed);
        pHeader->Duration = (standard & KS_AnalogVideo_525_Lines) != 0 ? VBI_FIELD_525 : VBI_FIELD_625;
    } else {
        pHeader->PresentationTime.Time = 0;
        pHeader->Duration = 0;
    }
    pHeader->OptionsFlags = options;
    if (frame.bDiscard) {
        pHeader->DataUsed = 0;
        return;
    }
    pHeader->DataUsed = pContext->nVbiBufferSize;
    if (frame.pBuffer != nullptr && ModelTraitsOf(pContext->pDevice).VbiTailRepair) {
        RepairVbiTail(pContext, frame.pBuffer);
    }
    auto* pInfo = KsStreamHeaderExtension<KS_VBI_FRAME_INFO>(pHeader);
    if (pInfo == nullptr) {
        return;
    }
    pInfo->dwFrameFlags = 0;
    if (pContext->bTunerChangePending.exchange(0) != 0) {
        pInfo->VBIInfoHeader = pContext->VbiInfo;
        pInfo->dwFrameFlags |= KS_VBI_FLAG_VBIINFOHEADER_CHANGE;
    }
    pInfo->ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    pInfo->PictureNumber = PictureNumberOf(pContext, frame.llPictureValue);
    pInfo->DropCount = 0;
    pInfo->dwFrameFlags |= (frame.nFilledSize & 1) == 0 ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2;
}

void CompleteFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame) {
    const LONGLONG now = pContext->pClock != nullptr ? pContext->pClock->GetTime() : 0;
    if (pContext->nKind == PIN_KIND_VBI) {
        CompleteVbiFrame(pContext, frame, now);
    } else if (pContext->nKind == PIN_KIND_AUDIO) {
        CompleteAudioFrame(pContext, frame, now);
    } else {
        CompleteVideoFrame(pContext, frame, now);
    }
}
