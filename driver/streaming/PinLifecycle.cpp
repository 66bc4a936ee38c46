// Creation and close of the capture pins: the pin context, the kind's device stack and the
// buffers of each kind. A creation that fails leaves nothing allocated and nothing on a stack.
#include "driver/streaming/PinLifecycle.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/VideoControl.h"
#include "driver/streaming/AudioCompleter.h"
#include "driver/streaming/CaptureFilter.h"
#include "driver/streaming/CaptureSettings.h"
#include "driver/streaming/ChannelGroups.h"
#include "driver/streaming/PinContext.h"
#include "driver/streaming/PinStateMachine.h"
#include "driver/streaming/VideoFrameStep.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"

namespace {

// VBI units the completer knows: 12 or 13 lines of 525-line systems, 16 to 18 of 625-line ones.
constexpr ULONG VBI_BUFFER_SIZES[] = {17280, 18720, 23040, 24480, 25920};

class CDeviceMutex {
  public:
    explicit CDeviceMutex(CDevice* pDevice) : m_pDevice(pDevice) {
        ExAcquireFastMutex(&pDevice->m_mtxStream);
    }
    ~CDeviceMutex() { ExReleaseFastMutex(&m_pDevice->m_mtxStream); }
    CDeviceMutex(const CDeviceMutex&) = delete;
    CDeviceMutex& operator=(const CDeviceMutex&) = delete;

  private:
    CDevice* m_pDevice;
};

CCaptureFilter* CaptureFilterOf(const KSPIN* pin) {
    KSFILTER* pFilter = KsPinGetParentFilter(pin);
    return pFilter != nullptr ? static_cast<CCaptureFilter*>(pFilter->Context) : nullptr;
}

UCHAR* AllocateBuffer(ULONG size) {
    return static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, DRIVER_POOL_TAG));
}

void FreeBuffer(UCHAR*& pBuffer) {
    if (pBuffer != nullptr) {
        ExFreePoolWithTag(pBuffer, DRIVER_POOL_TAG);
        pBuffer = nullptr;
    }
}

PIN_CONTEXT* AllocateContext(CDevice* pDevice, CCaptureFilter* pFilter, KSPIN* pin, ULONG kind) {
    void* pMemory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PIN_CONTEXT), DRIVER_POOL_TAG);
    if (pMemory == nullptr) {
        return nullptr;
    }
    auto* pContext = new (pMemory) PIN_CONTEXT{};
    pContext->pDevice = pDevice;
    pContext->pFilter = pFilter->m_pKsFilter;
    pContext->pPin = pin;
    pContext->nKind = kind;
    pContext->bDiscontinuity.store(1);
    const GUID* category = pin->Descriptor->PinDescriptor.Category;
    pContext->bPreview = category != nullptr && *category == PINNAME_VIDEO_PREVIEW;
    KeInitializeSemaphore(&pContext->semFrames, 0, PIN_SEMAPHORE_LIMIT);
    KeInitializeSpinLock(&pContext->lockPending);
    return pContext;
}

void FreeContext(PIN_CONTEXT* pContext) {
    // Fields and frames the pipeline kept, whatever the pin's format.
    ReleaseVideoPipeline(&pContext->Pipeline);
    FreeBuffer(pContext->pScratch);
    FreeBuffer(pContext->pVbiBuffer);
    FreeBuffer(pContext->pVbiScratch);
    pContext->~PIN_CONTEXT();
    ExFreePoolWithTag(pContext, DRIVER_POOL_TAG);
}

bool StackFull(PIN_CONTEXT* const* stack) {
    return stack[PIN_STACK_DEPTH - 1] != nullptr;
}

// The new context goes to the front; older entries move one place back.
void PushPin(CDevice* pDevice, PIN_CONTEXT** stack, PIN_CONTEXT* pContext) {
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pDevice->m_lockPinStacks, &irql);
    for (ULONG i = PIN_STACK_DEPTH - 1; i > 0; --i) {
        stack[i] = stack[i - 1];
    }
    stack[0] = pContext;
    KeReleaseSpinLock(&pDevice->m_lockPinStacks, irql);
}

// The entries behind the pin's own move one place forward.
void RemovePin(CDevice* pDevice, PIN_CONTEXT** stack, const PIN_CONTEXT* pContext) {
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pDevice->m_lockPinStacks, &irql);
    for (ULONG i = 0; i < PIN_STACK_DEPTH; ++i) {
        if (stack[i] == pContext) {
            for (ULONG j = i; j + 1 < PIN_STACK_DEPTH; ++j) {
                stack[j] = stack[j + 1];
            }
            stack[PIN_STACK_DEPTH - 1] = nullptr;
            break;
        }
    }
    KeReleaseSpinLock(&pDevice->m_lockPinStacks, irql);
}

// The capture window carries the VBI lines only while a VBI pin exists and has the front video
// pin's size: a change while other pins stream applies at once, or their frames would stop
// matching the window until the next power-on.
void ReprogramWindowWhilePowered(CDevice* pDevice) {
    if (std::atomic_ref<LONG>(pDevice->m_nAnalogCaptureStreamPowerReference).load(std::memory_order_relaxed) >
        0) {
        SetVideoStandardAndWindow(pDevice, pDevice->AnalogVideoDecoderStandardProperty & SETTING_VALUE_MASK);
    }
}

// The demultiplexer follows the front pin's assembly while that pin's own slot is idle; the
// capture window follows the front video pin's native size and whether a VBI pin exists.
void PublishFrontVideoPin(CDevice* pDevice) {
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pDevice->m_lockPinStacks, &irql);
    PIN_CONTEXT* pVideo = pDevice->m_pVideoPins[0];
    std::atomic_ref<STREAM_ASSEMBLY*>(pDevice->m_pCurrentVideoStream)
        .store(pVideo != nullptr ? &pVideo->Assembly : nullptr, std::memory_order_release);
    const VIDEO_PIN_GEOMETRY geometry = pVideo != nullptr ? pVideo->Pipeline.Geometry : VIDEO_PIN_GEOMETRY{};
    KeReleaseSpinLock(&pDevice->m_lockPinStacks, irql);
    SetVideoFormat(pDevice, geometry.nNativeWidth, geometry.nNativeHeight);
    if (geometry.nNativeWidth != 0) {
        ReprogramWindowWhilePowered(pDevice);
    }
}

void PublishFrontVbiPin(CDevice* pDevice) {
    KIRQL irql = PASSIVE_LEVEL;
    KeAcquireSpinLock(&pDevice->m_lockPinStacks, &irql);
    PIN_CONTEXT* pVbi = pDevice->m_pVbiPins[0];
    std::atomic_ref<STREAM_ASSEMBLY*>(pDevice->m_pCurrentVbiStream)
        .store(pVbi != nullptr ? &pVbi->Assembly : nullptr, std::memory_order_release);
    KeReleaseSpinLock(&pDevice->m_lockPinStacks, irql);
    const BOOLEAN open = pVbi != nullptr ? TRUE : FALSE;
    const bool changed = pDevice->m_bVbiStreamOpen != open;
    SetVbiStreamOpen(pDevice, open);
    if (changed) {
        ReprogramWindowWhilePowered(pDevice);
    }
}

struct VIDEO_FORMAT_FIELDS {
    ULONG nWidth;
    ULONG nHeight;
    ULONG nBitCount;
    ULONG nCompression;
    LONGLONG llAvgTimePerFrame;
};

// The picture fields of the pin's connection format; false for a layout the pin does not take or
// a format shorter than its layout.
bool ReadVideoFormat(const KSDATAFORMAT* format, VIDEO_FORMAT_FIELDS* pFields) {
    const KS_BITMAPINFOHEADER* pBitmap = nullptr;
    LONGLONG avg = 0;
    if (format->Specifier == FORMAT_VideoInfo &&
        format->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        const auto& vih = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader;
        pBitmap = &vih.bmiHeader;
        avg = vih.AvgTimePerFrame;
    } else if (format->Specifier == FORMAT_VideoInfo2 &&
               format->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
        const auto& vih2 = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(format)->VideoInfoHeader2;
        pBitmap = &vih2.bmiHeader;
        avg = vih2.AvgTimePerFrame;
    } else if (format->Specifier == FORMAT_MPEG2Video &&
               format->FormatSize >= sizeof(KS_DATAFORMAT_MPEG2VIDEO)) {
        const auto& hdr = reinterpret_cast<const KS_DATAFORMAT_MPEG2VIDEO*>(format)->MpegVideoInfoHeader2.hdr;
        pBitmap = &hdr.bmiHeader;
        avg = hdr.AvgTimePerFrame;
    }
    if (pBitmap == nullptr || pBitmap->biWidth <= 0 || pBitmap->biHeight == 0) {
        return false;
    }
    pFields->nWidth = static_cast<ULONG>(pBitmap->biWidth);
    pFields->nHeight = static_cast<ULONG>(std::llabs(static_cast<long long>(pBitmap->biHeight)));
    pFields->nCompression = pBitmap->biCompression;
    pFields->nBitCount = pBitmap->biBitCount;
    if (pFields->nBitCount == 0 && IsCompressedFourCC(pFields->nCompression)) {
        pFields->nBitCount = 24;
    }
    pFields->llAvgTimePerFrame = avg;
    return true;
}

bool AnyVideoPin(const CDevice* pDevice) {
    return pDevice->m_pVideoPins[0] != nullptr;
}

}  // namespace

PIN_CONTEXT** PinStackOf(CDevice* pDevice, ULONG kind) {
    switch (kind) {
        case PIN_KIND_VIDEO:
            return pDevice->m_pVideoPins;
        case PIN_KIND_AUDIO:
            return pDevice->m_pAudioPins;
        default:
            return pDevice->m_pVbiPins;
    }
}

NTSTATUS CreateVideoPin(KSPIN* pin) {
    CCaptureFilter* pFilter = CaptureFilterOf(pin);
    CDevice* pDevice = pFilter != nullptr ? pFilter->Device() : nullptr;
    if (pDevice == nullptr || pin->ConnectionFormat == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    VIDEO_FORMAT_FIELDS fields{};
    if (!ReadVideoFormat(pin->ConnectionFormat, &fields)) {
        return STATUS_INVALID_PARAMETER;
    }
    CDeviceMutex held(pDevice);
    // One 16-bit picture stream per device: the transfers carry a single native stream.
    if (StackFull(pDevice->m_pVideoPins) || (fields.nBitCount == 16 && AnyVideoPin(pDevice))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG channel = 0;
    NTSTATUS status = ChooseVideoChannelIndex(pDevice, pFilter, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PIN_CONTEXT* pContext = AllocateContext(pDevice, pFilter, pin, PIN_KIND_VIDEO);
    if (pContext == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pContext->nChannel = channel;
    pContext->nFourCC = fields.nCompression;
    pContext->llAvgTimePerFrame = fields.llAvgTimePerFrame;
    pContext->bCompressed = fields.nBitCount == 24 && IsCompressedFourCC(fields.nCompression);
    // Planning the geometry hands the native size to the capture window; a refused pin gives the
    // previous one back.
    const ULONG previousWidth = LoadShared(pDevice->m_nVideoFormatWidth);
    const ULONG previousHeight = LoadShared(pDevice->m_nVideoFormatHeight);
    status = PlanVideoGeometry(pDevice, fields.nWidth, fields.nHeight, fields.nBitCount,
                               fields.llAvgTimePerFrame, &pContext->Pipeline.Geometry);
    if (NT_SUCCESS(status) && !pContext->bCompressed) {
        status = CreateVideoChannelResources(pDevice, pContext);
    }
    pContext->pScratch = AllocateBuffer(PIN_SCRATCH_SIZE);
    if (!NT_SUCCESS(status) || pContext->pScratch == nullptr) {
        if (NT_SUCCESS(status) && !pContext->bCompressed) {
            FreeVideoChannelResources(pDevice, pContext);
        }
        FreeContext(pContext);
        SetVideoFormat(pDevice, previousWidth, previousHeight);
        return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
    }
    const VIDEO_PIN_GEOMETRY& geometry = pContext->Pipeline.Geometry;
    pContext->nBufferSize = geometry.nBufferSize;
    pContext->Assembly.nCapacity = geometry.nBufferSize;
    pContext->Assembly.nOutputWidth = geometry.nNativeWidth;
    pContext->Assembly.nFrameSize = geometry.nNativeFrameSize;
    RecordCaptureSettings(
        pDevice, {channel, fields.nWidth, fields.nHeight, fields.llAvgTimePerFrame, pContext->bCompressed});
    pin->StreamHeaderSize = VIDEO_STREAM_HEADER_SIZE;
    pin->Context = pContext;
    PushPin(pDevice, pDevice->m_pVideoPins, pContext);
    PublishFrontVideoPin(pDevice);
    return STATUS_SUCCESS;
}

NTSTATUS CloseVideoPin(KSPIN* pin) {
    PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr) {
        return STATUS_SUCCESS;
    }
    CDevice* pDevice = pContext->pDevice;
    // A pin closed while not stopped goes through the stop first: no thread or transfer may
    // outlive its context.
    StopPinIfRunning(pContext);
    CDeviceMutex held(pDevice);
    ReleaseVideoPinPictures(pContext);
    if (!pContext->bCompressed) {
        FreeVideoChannelResources(pDevice, pContext);
        pDevice->CustomCloneFiltersStreamTypeProperty = static_cast<ULONG>(-1);
    }
    RemovePin(pDevice, pDevice->m_pVideoPins, pContext);
    PublishFrontVideoPin(pDevice);
    ForgetStreamAssembly(pDevice, &pContext->Assembly);
    pin->Context = nullptr;
    FreeContext(pContext);
    return STATUS_SUCCESS;
}

NTSTATUS CreateVbiPin(KSPIN* pin) {
    CCaptureFilter* pFilter = CaptureFilterOf(pin);
    CDevice* pDevice = pFilter != nullptr ? pFilter->Device() : nullptr;
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (pDevice == nullptr || format == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Pins of other filters are created and closed at the same time: the check for a free place
    // and the push must not be split by another creation.
    CDeviceMutex held(pDevice);
    if (StackFull(pDevice->m_pVbiPins)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG size = 0;
    for (ULONG known : VBI_BUFFER_SIZES) {
        size = format->SampleSize == known ? known : size;
    }
    // A unit the transfers could not fill line by line would deliver nothing but empty buffers.
    if (size == 0 || format->FormatSize < sizeof(KS_DATAFORMAT_VBIINFOHEADER)) {
        return STATUS_INVALID_PARAMETER;
    }
    PIN_CONTEXT* pContext = AllocateContext(pDevice, pFilter, pin, PIN_KIND_VBI);
    if (pContext == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pContext->nVbiBufferSize = size;
    pContext->nBufferSize = size;
    pContext->pVbiBuffer = AllocateBuffer(size);
    pContext->pScratch = AllocateBuffer(PIN_SCRATCH_SIZE);
    pContext->pVbiScratch = AllocateBuffer(PIN_SCRATCH_SIZE);
    if (pContext->pVbiBuffer == nullptr || pContext->pScratch == nullptr ||
        pContext->pVbiScratch == nullptr) {
        FreeContext(pContext);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pContext->VbiInfo = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format)->VBIInfoHeader;
    pContext->bTunerChangePending.store(1);
    pContext->Assembly.nCapacity = size;
    if (format->SubFormat == KSDATAFORMAT_SUBTYPE_RAW8) {
        pin->StreamHeaderSize = VBI_STREAM_HEADER_SIZE;
    }
    pin->Context = pContext;
    PushPin(pDevice, pDevice->m_pVbiPins, pContext);
    PublishFrontVbiPin(pDevice);
    return STATUS_SUCCESS;
}

NTSTATUS CloseVbiPin(KSPIN* pin) {
    PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr) {
        return STATUS_SUCCESS;
    }
    CDevice* pDevice = pContext->pDevice;
    StopPinIfRunning(pContext);
    {
        CDeviceMutex held(pDevice);
        RemovePin(pDevice, pDevice->m_pVbiPins, pContext);
        PublishFrontVbiPin(pDevice);
        ForgetStreamAssembly(pDevice, &pContext->Assembly);
    }
    pin->Context = nullptr;
    FreeContext(pContext);
    return STATUS_SUCCESS;
}

NTSTATUS CreateAudioPin(KSPIN* pin) {
    CCaptureFilter* pFilter = CaptureFilterOf(pin);
    CDevice* pDevice = pFilter != nullptr ? pFilter->Device() : nullptr;
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (pDevice == nullptr || format == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (format->FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    WAVEFORMATEX wave;
    std::memcpy(&wave, reinterpret_cast<const UCHAR*>(format) + sizeof(KSDATAFORMAT), sizeof(wave));
    CDeviceMutex held(pDevice);
    // One audio stream per device: the audio pipe carries a single one.
    if (pDevice->m_pAudioPins[0] != nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG frameSize = AudioFrameSize(pDevice, wave.nAvgBytesPerSec);
    // The transfers fill a buffer up to the frame size: it must hold something and stay whole
    // samples, or a unit would never complete or split a sample.
    if (frameSize == 0 || wave.nBlockAlign == 0 || frameSize % wave.nBlockAlign != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PIN_CONTEXT* pContext = AllocateContext(pDevice, pFilter, pin, PIN_KIND_AUDIO);
    if (pContext == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (pDevice->CustomAnalogAudioDirectSoundPatchProperty != 0) {
        DbgPrint("[DIRECTSOUND][ %d, %d, %d, %d ]\n",
                 static_cast<int>(pDevice->CustomAnalogAudioDirectSoundPatchProperty), wave.nChannels,
                 wave.wBitsPerSample, static_cast<int>(wave.nSamplesPerSec));
    }
    pContext->nChannels = wave.nChannels;
    pContext->nBitsPerSample = wave.wBitsPerSample;
    pContext->nSampleRate = wave.nSamplesPerSec;
    pContext->nAudioFrameSize = frameSize;
    pContext->nBufferSize = frameSize;
    pContext->pScratch = AllocateBuffer(AUDIO_WORK_BUFFER_SIZE);
    if (pContext->pScratch == nullptr) {
        FreeContext(pContext);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(pContext->pScratch, 0, AUDIO_WORK_BUFFER_SIZE);
    pContext->Assembly.nCapacity = frameSize;
    pContext->Assembly.pCarryBuffer = pContext->pScratch;
    pContext->Assembly.nCarryCapacity = AUDIO_WORK_BUFFER_SIZE;
    pin->Context = pContext;
    PushPin(pDevice, pDevice->m_pAudioPins, pContext);
    return STATUS_SUCCESS;
}

NTSTATUS CloseAudioPin(KSPIN* pin) {
    PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr) {
        return STATUS_SUCCESS;
    }
    CDevice* pDevice = pContext->pDevice;
    StopPinIfRunning(pContext);
    CDeviceMutex held(pDevice);
    RemovePin(pDevice, pDevice->m_pAudioPins, pContext);
    pin->Context = nullptr;
    FreeContext(pContext);
    return STATUS_SUCCESS;
}
