// The analog input pins that bind a capture filter to the crossbar and TV audio filters through
// mediums: the video input (a pin object that only records who it is; no data flows) and the audio
// inputs of the capture and audio filters (no pin operations).
#include <new>

#include "driver/core/Device.h"
#include "driver/core/DriverGuids.h"
#include "driver/streaming/PinDescriptor.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"

namespace {

// Per-pin object of the analog video input: it only records its device, parent filter and pin,
// since the pin's dispatch has no processing and no data flows through it.
class CAnalogVideoInputPin {
  public:
    // Allocates from nonpaged pool and builds the object with placement new; on allocation failure
    // it returns STATUS_INSUFFICIENT_RESOURCES and leaves pKsPin->Context unset. On success the
    // object hangs on pKsPin->Context, where DispatchClose finds it again.
    static NTSTATUS Create(KSPIN* pKsPin, IRP*) {
        void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CAnalogVideoInputPin), DRIVER_POOL_TAG);
        if (memory == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        auto* pThis = new (memory) CAnalogVideoInputPin;
        pThis->m_pKsDevice = KsGetDevice(pKsPin);
        pThis->m_pKsFilter = KsPinGetParentFilter(pKsPin);
        pThis->m_pKsPin = pKsPin;
        pKsPin->Context = pThis;
        return STATUS_SUCCESS;
    }

    NTSTATUS Close(IRP*) {
        // The pin pointer is taken before the destructor runs and the memory is freed, because the
        // member cannot be read afterwards; the pin's Context is then cleared through that saved
        // pointer.
        KSPIN* pKsPin = m_pKsPin;
        this->~CAnalogVideoInputPin();
        ExFreePoolWithTag(this, DRIVER_POOL_TAG);
        pKsPin->Context = nullptr;
        return STATUS_SUCCESS;
    }

    KSDEVICE* m_pKsDevice = nullptr;
    KSFILTER* m_pKsFilter = nullptr;
    KSPIN* m_pKsPin = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSPIN* pKsPin, IRP* pIrp) {
    return CAnalogVideoInputPin::Create(pKsPin, pIrp);
}
NTSTATUS DispatchClose(KSPIN* pKsPin, IRP* pIrp) {
    // Casts Context back to the object that Create stored there, so it depends on Create having
    // succeeded for this pin.
    return static_cast<CAnalogVideoInputPin*>(pKsPin->Context)->Close(pIrp);
}

// Only create and close are dispatched; with no Process, format or state handlers the pin takes no
// part in streaming.
const KSPIN_DISPATCH kAnalogVideoInputPinDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = nullptr,
    .Reset = nullptr,
    .SetDataFormat = nullptr,
    .SetDeviceState = nullptr,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};

// Each medium carries instance 0 and flags 0; a pin connects by medium to another filter's pin
// that declares the same set, so both audio inputs below share one medium.
const KSPIN_MEDIUM kAnalogVideoInMedium = {DriverMediumSet(DriverMediumCrossbarVideoOut), 0, 0};
const KSPIN_MEDIUM kAnalogAudioInMedium = {DriverMediumSet(DriverMediumCrossbarAudioOut), 0, 0};

}  // namespace

// Video input with the video range list, the analog video medium and both directions of
// communication; the same pin-name GUID serves as category and name.
KSPIN_DESCRIPTOR_EX AnalogVideoInputPinDescriptor() {
    return InputPin(&kAnalogVideoInputPinDispatch, g_AnalogVideoRangeList, &kAnalogVideoInMedium,
                    KSPIN_COMMUNICATION_BOTH, &PINNAME_VIDEO_ANALOGVIDEOIN, &PINNAME_VIDEO_ANALOGVIDEOIN,
                    KSPIN_FLAG_USE_STANDARD_TRANSPORT, 1);
}

// No dispatch at all: the capture filter's audio input has no pin operations and exists to be
// matched by its medium.
KSPIN_DESCRIPTOR_EX CaptureAnalogAudioInputPinDescriptor() {
    return InputPin(nullptr, g_AnalogAudioRangeList, &kAnalogAudioInMedium, KSPIN_COMMUNICATION_BOTH,
                    &g_AudioInputCategory, &g_AnalogAudioInputPinGuid, 0, 0);
}

KSPIN_DESCRIPTOR_EX AudioFilterAnalogInputPinDescriptor(const GUID* category) {
    // Same ranges, medium and name as the capture filter's audio input, but with no communication,
    // and the category comes from the caller.
    return InputPin(nullptr, g_AnalogAudioRangeList, &kAnalogAudioInMedium, KSPIN_COMMUNICATION_NONE,
                    category, &g_AnalogAudioInputPinGuid, 0, 0);
}
