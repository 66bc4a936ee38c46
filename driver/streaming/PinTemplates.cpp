#include "driver/streaming/PinTemplates.h"

#include "driver/core/Device.h"
#include "driver/core/DriverGuids.h"
#include "driver/streaming/Negotiation.h"
#include "driver/streaming/RangeLists.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"

const GUID g_AnalogAudioInputPinGuid = DriverTemplateGuid(DriverGuidAnalogAudioInputPin);
const GUID g_AudioInputCategory = MakeGuid("{D28A580A-9B1F-4B0C-9C33-9BF0A8EA636B}");

namespace {

const GUID kVideoCapturePinName = DriverTemplateGuid(DriverGuidVideoCapturePinName);
const GUID kAudioCapturePinName = DriverTemplateGuid(DriverGuidAudioCapturePinName);

const KSPIN_MEDIUM kAnalogVideoInMedium = {DriverMediumSet(DriverMediumCrossbarVideoOut), 0, 0};
const KSPIN_MEDIUM kAnalogAudioInMedium = {DriverMediumSet(DriverMediumCrossbarAudioOut), 0, 0};

// The analog video input pin carries no data of its own; its context only records who it is.
struct ANALOG_INPUT_PIN_CONTEXT {
    KSDEVICE* m_pKsDevice;
    KSFILTER* m_pKsFilter;
    KSPIN* m_pKsPin;
};

NTSTATUS AnalogVideoInputPinCreate(KSPIN* pin, IRP*) {
    auto* context = static_cast<ANALOG_INPUT_PIN_CONTEXT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ANALOG_INPUT_PIN_CONTEXT), DRIVER_POOL_TAG));
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->m_pKsDevice = KsGetDevice(pin);
    context->m_pKsFilter = KsPinGetParentFilter(pin);
    context->m_pKsPin = pin;
    pin->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS AnalogVideoInputPinClose(KSPIN* pin, IRP*) {
    ExFreePoolWithTag(pin->Context, DRIVER_POOL_TAG);
    pin->Context = nullptr;
    return STATUS_SUCCESS;
}

// Pin life, state changes and Process of the output pins are the stream pins' own; negotiation
// fills the format slots.
const KSPIN_DISPATCH kVideoCapturePinDispatch = {
    .Create = nullptr,
    .Close = nullptr,
    .Process = nullptr,
    .Reset = nullptr,
    .SetDataFormat = VideoSetDataFormat,
    .SetDeviceState = nullptr,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};
const KSPIN_DISPATCH kAudioCapturePinDispatch = {
    .Create = nullptr,
    .Close = nullptr,
    .Process = nullptr,
    .Reset = nullptr,
    .SetDataFormat = AudioSetDataFormat,
    .SetDeviceState = nullptr,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};
const KSPIN_DISPATCH kVbiPinDispatch = {
    .Create = nullptr,
    .Close = nullptr,
    .Process = nullptr,
    .Reset = nullptr,
    .SetDataFormat = VbiSetDataFormat,
    .SetDeviceState = nullptr,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};
const KSPIN_DISPATCH kAnalogVideoInputPinDispatch = {
    .Create = AnalogVideoInputPinCreate,
    .Close = AnalogVideoInputPinClose,
    .Process = nullptr,
    .Reset = nullptr,
    .SetDataFormat = nullptr,
    .SetDeviceState = nullptr,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};

constexpr ULONG kOutputPinFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

constexpr KSALLOCATOR_FRAMING_EX MakeFraming(ULONG frames, ULONG frameSize) {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = framing.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.BusType = GUID_NULL;
    // In-place modifier, system memory, frame integrity; preferences only.
    item.Flags = KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                 KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    item.Frames = frames;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {frameSize, frameSize, 1};
    return framing;
}

KSPIN_DESCRIPTOR_EX OutputPin(const KSPIN_DISPATCH* dispatch, const KSDATARANGE* const* ranges,
                              ULONG rangeCount, const GUID* category, const GUID* name,
                              const KSALLOCATOR_FRAMING_EX* framing, PFNKSINTERSECTHANDLEREX intersect) {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = dispatch;
    pin.PinDescriptor.DataRangesCount = rangeCount;
    pin.PinDescriptor.DataRanges = ranges;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    pin.PinDescriptor.Category = category;
    pin.PinDescriptor.Name = name;
    pin.Flags = kOutputPinFlags;
    pin.InstancesPossible = 1;
    pin.InstancesNecessary = 0;
    pin.AllocatorFraming = framing;
    pin.IntersectHandler = intersect;
    return pin;
}

KSPIN_DESCRIPTOR_EX InputPin(const KSPIN_DISPATCH* dispatch, const KSDATARANGE* const* ranges,
                             const KSPIN_MEDIUM* medium, KSPIN_COMMUNICATION communication,
                             const GUID* category, const GUID* name, ULONG flags, ULONG necessary) {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = dispatch;
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = medium;
    pin.PinDescriptor.DataRangesCount = 1;
    pin.PinDescriptor.DataRanges = ranges;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
    pin.PinDescriptor.Communication = communication;
    pin.PinDescriptor.Category = category;
    pin.PinDescriptor.Name = name;
    pin.Flags = flags;
    pin.InstancesPossible = 1;
    pin.InstancesNecessary = necessary;
    return pin;
}

KSPIN_DESCRIPTOR_EX VideoCapturePin(const KSDATARANGE* const* ranges, ULONG count, const GUID* category) {
    return OutputPin(&kVideoCapturePinDispatch, ranges, count, category, &kVideoCapturePinName,
                     &g_VideoFraming, VideoIntersectHandler);
}
KSPIN_DESCRIPTOR_EX AudioCapturePin() {
    return OutputPin(&kAudioCapturePinDispatch, g_SharedAudioList, 1, &PINNAME_CAPTURE, &kAudioCapturePinName,
                     &g_AudioFraming, AudioIntersectHandler);
}
KSPIN_DESCRIPTOR_EX VbiPin() {
    return OutputPin(&kVbiPinDispatch, g_VbiRangeList, 2, &PINNAME_VIDEO_VBI, &PINNAME_VIDEO_VBI,
                     &g_VbiFraming, VbiIntersectHandler);
}
KSPIN_DESCRIPTOR_EX AnalogVideoInputPin() {
    return InputPin(&kAnalogVideoInputPinDispatch, g_AnalogVideoRangeList, &kAnalogVideoInMedium,
                    KSPIN_COMMUNICATION_BOTH, &PINNAME_VIDEO_ANALOGVIDEOIN, &PINNAME_VIDEO_ANALOGVIDEOIN,
                    KSPIN_FLAG_USE_STANDARD_TRANSPORT, 1);
}
KSPIN_DESCRIPTOR_EX CaptureAnalogAudioInputPin() {
    return InputPin(nullptr, g_AnalogAudioRangeList, &kAnalogAudioInMedium, KSPIN_COMMUNICATION_BOTH,
                    &g_AudioInputCategory, &g_AnalogAudioInputPinGuid, 0, 0);
}
KSPIN_DESCRIPTOR_EX AudioFilterAnalogInputPin(const GUID* category) {
    return InputPin(nullptr, g_AnalogAudioRangeList, &kAnalogAudioInMedium, KSPIN_COMMUNICATION_NONE,
                    category, &g_AnalogAudioInputPinGuid, 0, 0);
}

}  // namespace

const KSALLOCATOR_FRAMING_EX g_VideoFraming = MakeFraming(10, 829440);  // 720x576 YUY2
const KSALLOCATOR_FRAMING_EX g_AudioFraming = MakeFraming(25, 1920);    // 10 ms of 48 kHz stereo 16-bit
const KSALLOCATOR_FRAMING_EX g_VbiFraming = MakeFraming(8, 25920);

KSPIN_DESCRIPTOR_EX g_CaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_CapturePreviewPins[CAPTURE_PREVIEW_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_HdCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_HdVbiCaptureFilterPins[CAPTURE_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_AudioFilterPins[AUDIO_FILTER_PIN_COUNT];
KSPIN_DESCRIPTOR_EX g_VirtualAudioFilterPins[AUDIO_FILTER_PIN_COUNT];

void ResetPinTemplates() {
    g_CaptureFilterPins[CapturePinVideo] =
        VideoCapturePin(g_SdRangeList, SD_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    g_CaptureFilterPins[CapturePinAudio] = AudioCapturePin();
    g_CaptureFilterPins[CapturePinVbi] = VbiPin();
    g_CaptureFilterPins[CapturePinAnalogVideoIn] = AnalogVideoInputPin();
    g_CaptureFilterPins[CapturePinAnalogAudioIn] = CaptureAnalogAudioInputPin();

    g_CapturePreviewPins[0] =
        VideoCapturePin(g_ShortRangeList, SHORT_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    g_CapturePreviewPins[1] =
        VideoCapturePin(g_ShortRangeList, SHORT_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_PREVIEW);

    for (KSPIN_DESCRIPTOR_EX* pins : {g_HdCaptureFilterPins, g_HdVbiCaptureFilterPins}) {
        for (ULONG i = 0; i < CAPTURE_FILTER_PIN_COUNT; ++i) {
            pins[i] = g_CaptureFilterPins[i];
        }
        pins[CapturePinVideo] =
            VideoCapturePin(g_HdRangeList, HD_RANGE_LIST_CAPACITY, &PINNAME_VIDEO_CAPTURE);
    }
    // HD boards of the first array carry no VBI lines.
    g_HdCaptureFilterPins[CapturePinVbi].PinDescriptor.DataRangesCount = 0;
    g_HdCaptureFilterPins[CapturePinVbi].InstancesPossible = 0;

    g_AudioFilterPins[AudioFilterPinCapture] = AudioCapturePin();
    g_AudioFilterPins[AudioFilterPinAnalogIn] = AudioFilterAnalogInputPin(&g_AnalogAudioInputPinGuid);
    g_VirtualAudioFilterPins[AudioFilterPinCapture] = AudioCapturePin();
    g_VirtualAudioFilterPins[AudioFilterPinAnalogIn] = AudioFilterAnalogInputPin(&g_AudioInputCategory);
}

namespace {

// The templates hold their built-in values from load on, before any device starts.
const bool g_templatesReady = (ResetPinTemplates(), true);

}  // namespace
