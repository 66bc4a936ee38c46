// Runs on the audio pin's stream thread only (and in the flush of a stopped pin).
#include "driver/streaming/AudioCompleter.h"

#include <atomic>

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/FrameCompleters.h"
#include "driver/streaming/PinContext.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/ks/KsFormats.h"

namespace {

constexpr ULONG TIME_FLAGS = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
// The trim looks only after three minutes of fields, at every tenth one.
constexpr ULONGLONG TRIM_FIRST_FIELD = 10800;
constexpr ULONGLONG TRIM_FIELD_STEP = 10;
// 48 kHz stereo 16-bit bytes per ten fields at 59.94 and at 50 fields per second.
constexpr ULONGLONG BYTES_PER_TEN_FIELDS_525 = 32032;
constexpr ULONGLONG BYTES_PER_TEN_FIELDS_625 = 38400;

}  // namespace

bool AudioHasLongFrames(const CDevice* pDevice) {
    return ModelTraitsOf(pDevice).LongAudioFrames;
}

ULONG AudioFrameSize(const CDevice* pDevice, ULONG avgBytesPerSec) {
    const bool longFrames =
        AudioHasLongFrames(pDevice) && pDevice->CustomAnalogAudioDirectSoundPatchProperty == 0;
    return avgBytesPerSec / (longFrames ? 20 : 100);
}

AUDIO_TRIM_DECISION DecideAudioTrim(ULONGLONG fields, ULONGLONG delivered, ULONG standard, ULONG frameSize,
                                    ULONG dataUsed) {
    AUDIO_TRIM_DECISION decision;
    if (fields <= TRIM_FIRST_FIELD || fields % TRIM_FIELD_STEP != 0) {
        return decision;
    }
    ULONGLONG perTenFields = 0;
    if ((standard & KS_AnalogVideo_625_Lines) != 0) {
        perTenFields = BYTES_PER_TEN_FIELDS_625;
    } else if ((standard & KS_AnalogVideo_525_Lines) != 0) {
        perTenFields = BYTES_PER_TEN_FIELDS_525;
    } else {
        // Without a known field rate there is nothing to measure the audio against: trimming
        // against zero would empty every checked buffer.
        return decision;
    }
    const ULONGLONG expected = fields * perTenFields / TRIM_FIELD_STEP;
    if (delivered <= expected) {
        return decision;
    }
    decision.excess = static_cast<LONGLONG>(delivered - expected);
    if (delivered > expected + 2ULL * frameSize) {
        decision.action = AudioTrimAction::Drop;
    } else if (dataUsed > AUDIO_TRIM_STEP) {
        decision.action = AudioTrimAction::Shorten;
    }
    return decision;
}

void CompleteAudioFrame(PIN_CONTEXT* pContext, const COMPLETED_FRAME& frame, LONGLONG now) {
    KSSTREAM_HEADER* pHeader = frame.pHeader;
    CDevice* pDevice = pContext->pDevice;
    // The transfers give every buffer they complete a picture value from 1 on: a discarded buffer
    // without one was never filled (the flush at a stop) and holds nothing of the stream.
    if (frame.bDiscard && frame.llPictureValue == 0) {
        pHeader->OptionsFlags = 0;
        pHeader->PresentationTime.Time = 0;
        pHeader->Duration = 0;
        pHeader->DataUsed = 0;
        return;
    }
    // The unit is always one whole frame; the filled size the transfers report is not used.
    ULONG dataUsed = pContext->nAudioFrameSize;
    ULONG options = 0;
    if (pContext->bDiscontinuity.exchange(0) != 0) {
        options |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    if (pContext->pClock == nullptr) {
        pHeader->OptionsFlags = options;
        pHeader->PresentationTime.Time = 0;
        pHeader->Duration = 0;
        pHeader->DataUsed = dataUsed;
        return;
    }
    options |= TIME_FLAGS;
    LONGLONG time = now + AUDIO_TIME_LEAD;
    LONGLONG duration = AUDIO_DURATION_SHORT;
    if (AudioHasLongFrames(pDevice)) {
        duration = AUDIO_DURATION_LONG;
        const ULONGLONG fields = pDevice->m_nVideoFieldCount.load(std::memory_order_relaxed);
        const ULONGLONG delivered = pDevice->m_nAudioBytesDelivered.load(std::memory_order_relaxed);
        const ULONG standard = std::atomic_ref<ULONG>(pDevice->AnalogVideoDecoderStandardProperty)
                                   .load(std::memory_order_relaxed) &
                               SETTING_VALUE_MASK;
        const AUDIO_TRIM_DECISION trim =
            DecideAudioTrim(fields, delivered, standard, pContext->nAudioFrameSize, dataUsed);
        if (trim.action == AudioTrimAction::Drop) {
            dataUsed = 0;
            DbgPrint("[%08d - B %d BYTES]\n", static_cast<int>(fields), static_cast<int>(trim.excess));
        } else if (trim.action == AudioTrimAction::Shorten) {
            dataUsed -= AUDIO_TRIM_STEP;
            DbgPrint("[%08d - L %d BYTES]\n", static_cast<int>(fields), static_cast<int>(trim.excess));
        }
    }
    if (pDevice->CustomAnalogAudioDirectSoundPatchProperty != 0) {
        time = pContext->pClock->GetTime() + AUDIO_TIME_LEAD;
        duration = AUDIO_DURATION_SHORT;
    }
    pHeader->OptionsFlags = options;
    pHeader->PresentationTime.Time = time;
    pHeader->Duration = duration;
    pHeader->DataUsed = dataUsed;
    // The field count starts with the first buffer, so that buffer's own bytes stay out of the
    // count: its samples were taken before any field was counted, and counting them would show
    // audio a whole frame ahead of video with no drift at all.
    if (pDevice->m_nAudioBuffersDelivered.fetch_add(1, std::memory_order_relaxed) != 0) {
        pDevice->m_nAudioBytesDelivered.fetch_add(dataUsed, std::memory_order_relaxed);
    }
}

void ResetAudioCounters(CDevice* pDevice) {
    // Buffers first: the transfers count no field once it is zero.
    pDevice->m_nAudioBuffersDelivered.store(0, std::memory_order_relaxed);
    pDevice->m_nVideoFieldCount.store(0, std::memory_order_relaxed);
    pDevice->m_nAudioBytesDelivered.store(0, std::memory_order_relaxed);
}
