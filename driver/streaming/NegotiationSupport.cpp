/*
 * Helpers shared by the three format negotiations. They find the device behind a filter or pin
 * through its KS device context, run the size handshake of an intersect handler, compare format
 * headers, and give a pin its own copy of its descriptor and allocator framing before resizing it.
 */
#include "driver/streaming/NegotiationSupport.h"

NTSTATUS FormatBufferHandshake(ULONG formatSize, ULONG bufferSize, ULONG* dataSize) {
    *dataSize = formatSize;
    // dataSize is written before either check, so a caller that passes a zero or short buffer
    // still learns the size it needs.
    if (bufferSize == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < formatSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    return STATUS_SUCCESS;
}

bool SameFormatHeader(const KSDATAFORMAT& a, const KSDATAFORMAT& b) {
    return a.MajorFormat == b.MajorFormat && a.SubFormat == b.SubFormat && a.Specifier == b.Specifier;
}

const CDevice* DeviceOfFilterContext(PVOID context) {
    const KSDEVICE* pKsDevice = KsGetDevice(static_cast<const KSFILTER*>(context));
    // Returns null when the object has no KS device.
    return pKsDevice == nullptr ? nullptr : static_cast<const CDevice*>(pKsDevice->Context);
}

const CDevice* DeviceOfPin(const KSPIN* pin) {
    const KSDEVICE* pKsDevice = KsGetDevice(pin);
    return pKsDevice == nullptr ? nullptr : static_cast<const CDevice*>(pKsDevice->Context);
}

NTSTATUS SetPinFraming(KSPIN* pin, ULONG frames, ULONG frameSize) {
    const KSPIN_DESCRIPTOR_EX* previous = pin->Descriptor;
    // KsEdit makes a per-pin copy of the descriptor, so the edits below do not touch the
    // descriptor other pins share. A pin without framing is refused.
    if (previous->AllocatorFraming == nullptr ||
        !NT_SUCCESS(KsEdit(pin, &pin->Descriptor, DRIVER_POOL_TAG))) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor);
    if (!NT_SUCCESS(KsEdit(pin, &descriptor->AllocatorFraming, DRIVER_POOL_TAG))) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming);
    // Only the first framing item is resized; its physical and framing ranges are pinned to
    // exactly frameSize, with a stepping of 0.
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    item.Frames = frames;
    item.PhysicalRange.MinFrameSize = frameSize;
    item.PhysicalRange.MaxFrameSize = frameSize;
    item.PhysicalRange.Stepping = 0;
    item.FramingRange.Range.MinFrameSize = frameSize;
    item.FramingRange.Range.MaxFrameSize = frameSize;
    item.FramingRange.Range.Stepping = 0;
    return STATUS_SUCCESS;
}
