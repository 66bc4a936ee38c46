// Building blocks of the pin descriptors: allocator framing and the common shape of an output
// (capture) pin and of an analog input pin. Each pin kind's file fills them in its descriptor and
// dispatch layout section.
#pragma once

#include "platform/ks/KsFilter.h"
#include "platform/ks/KsGuids.h"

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

inline constexpr ULONG OUTPUT_PIN_FLAGS =
    KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

inline KSPIN_DESCRIPTOR_EX OutputPin(const KSPIN_DISPATCH* dispatch, const KSDATARANGE* const* ranges,
                                     ULONG rangeCount, const GUID* category, const GUID* name,
                                     const KSALLOCATOR_FRAMING_EX* framing,
                                     PFNKSINTERSECTHANDLEREX intersect) {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = dispatch;
    pin.PinDescriptor.DataRangesCount = rangeCount;
    pin.PinDescriptor.DataRanges = ranges;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    pin.PinDescriptor.Category = category;
    pin.PinDescriptor.Name = name;
    pin.Flags = OUTPUT_PIN_FLAGS;
    pin.InstancesPossible = 1;
    pin.InstancesNecessary = 0;
    pin.AllocatorFraming = framing;
    pin.IntersectHandler = intersect;
    return pin;
}

inline KSPIN_DESCRIPTOR_EX InputPin(const KSPIN_DISPATCH* dispatch, const KSDATARANGE* const* ranges,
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

// The descriptors of each pin kind, from its own file.
KSPIN_DESCRIPTOR_EX VideoCapturePinDescriptor(const KSDATARANGE* const* ranges, ULONG count,
                                              const GUID* category);
KSPIN_DESCRIPTOR_EX AudioCapturePinDescriptor();
KSPIN_DESCRIPTOR_EX VbiPinDescriptor();
KSPIN_DESCRIPTOR_EX AnalogVideoInputPinDescriptor();
// The capture filter's analog audio input, and the audio filter's (under `category`).
KSPIN_DESCRIPTOR_EX CaptureAnalogAudioInputPinDescriptor();
KSPIN_DESCRIPTOR_EX AudioFilterAnalogInputPinDescriptor(const GUID* category);
