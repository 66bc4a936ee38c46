// The context of a capture pin (video, audio or VBI): what its creation records, what the USB
// transfers fill through its pending list, and the timing state its frame completer keeps. One per
// pin, behind KSPIN::Context, created with the pin and freed at its close.
#pragma once

#include <atomic>

#include "driver/core/StreamAssembly.h"
#include "driver/processing/FramePipeline.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsFormats.h"
#include "platform/ks/KsStream.h"

class CDevice;

// The stream kind is the pin's USB slot.
inline constexpr ULONG PIN_KIND_VIDEO = STREAM_SLOT_VIDEO;
inline constexpr ULONG PIN_KIND_AUDIO = STREAM_SLOT_AUDIO;
inline constexpr ULONG PIN_KIND_VBI = STREAM_SLOT_VBI;

inline constexpr ULONG PIN_SCRATCH_SIZE = 3072;
// The audio pin's work buffer: it takes the samples of a packet that ran past a full buffer.
inline constexpr ULONG AUDIO_WORK_BUFFER_SIZE = 40960;
inline constexpr LONG PIN_SEMAPHORE_LIMIT = 0x7FFFFFFF;
// Stream headers the pins ask for: the platform header and the frame information behind it.
inline constexpr ULONG VIDEO_STREAM_HEADER_SIZE = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
inline constexpr ULONG VBI_STREAM_HEADER_SIZE = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);

struct PIN_CONTEXT {
    KSEMAPHORE semFrames;
    // Guards PendingList; the USB transfers take it too.
    KSPIN_LOCK lockPending;
    FRAME_LIST PendingList;
    FRAME_LIST SecondList;
    std::atomic<UCHAR> bStop{0};
    PKTHREAD pThread = nullptr;
    ULONG nKind = PIN_KIND_VIDEO;
    // Bytes a frame context's buffer holds: video = native frame + its header, VBI = the unit.
    ULONG nBufferSize = 0;
    ULONG nCounters[2] = {};
    PIKSREFERENCECLOCK pClock = nullptr;
    // Completer timing: last presentation time and accumulated drift (100 ns).
    LONGLONG llLastTime = 0;
    LONG nDrift = 0;
    // The next completed frame carries the data-discontinuity flag.
    // Set by state changes while the stream thread may be completing a frame.
    std::atomic<UCHAR> bDiscontinuity{1};
    CDevice* pDevice = nullptr;
    KSFILTER* pFilter = nullptr;
    KSPIN* pPin = nullptr;
    ULONG nStatistics[6] = {};
    UCHAR* pScratch = nullptr;

    // The field assembly the transfers advance for this pin.
    STREAM_ASSEMBLY Assembly;
    // Registered on the USB slot between Start and Release.
    BOOLEAN bSlotRegistered = FALSE;
    // The preview category runs without a clock.
    BOOLEAN bPreview = FALSE;
    // Selects the per-channel settings (video).
    ULONG nChannel = 0;

    // Video.
    std::atomic<LONGLONG> llPictureNumber{0};
    ULONG nDropCount = 0;
    LONGLONG llAvgTimePerFrame = 0;
    ULONG nFourCC = 0;
    BOOLEAN bCompressed = FALSE;
    VIDEO_PIPELINE Pipeline;

    // VBI.
    UCHAR* pVbiBuffer = nullptr;
    ULONG nVbiBufferSize = 0;
    UCHAR* pVbiScratch = nullptr;
    std::atomic<UCHAR> bTunerChangePending{1};
    KS_VBIINFOHEADER VbiInfo{};

    // Audio: the connection format's PCM and the bytes one delivered buffer holds.
    USHORT nChannels = 0;
    USHORT nBitsPerSample = 0;
    ULONG nSampleRate = 0;
    ULONG nAudioFrameSize = 0;
};

inline PIN_CONTEXT* PinContextOf(const KSPIN* pin) {
    return pin != nullptr ? static_cast<PIN_CONTEXT*>(pin->Context) : nullptr;
}

// The device stack of the pin's kind.
PIN_CONTEXT** PinStackOf(CDevice* pDevice, ULONG kind);
