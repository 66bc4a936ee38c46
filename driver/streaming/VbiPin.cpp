// VBI pin: intersection of raw VBI ranges and SetDataFormat with the pin's framing.
#include <cstring>

#include "driver/streaming/Negotiation.h"
#include "driver/streaming/NegotiationSupport.h"
#include "driver/streaming/PinDescriptor.h"
#include "driver/streaming/PinLifecycle.h"
#include "driver/streaming/PinProcess.h"
#include "driver/streaming/PinStateMachine.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"
#include "platform/ks/KsGuids.h"

namespace {

// Reinterprets a range as a VBI range; callers check FormatSize against the VBI range size before
// using it.
const KS_DATARANGE_VIDEO_VBI& Vbi(const KSDATARANGE* range) {
    return *reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(range);
}

// Compares only the line span and sampling fields; VideoStandard, BufferSize and the rest of the
// header are not compared.
bool SameLines(const KS_VBIINFOHEADER& a, const KS_VBIINFOHEADER& b) {
    return a.StartLine == b.StartLine && a.EndLine == b.EndLine &&
           a.SamplingFrequency == b.SamplingFrequency && a.SamplesPerLine == b.SamplesPerLine;
}

// The new format serves the decoder's current standard family.
bool ServesStandard(ULONG standard, ULONG formatStandard) {
    // Example: a decoder set to a 525-line standard rejects a format whose VideoStandard has only
    // 625-line bits. A decoder standard with neither family bit accepts any format.
    if ((standard & KS_AnalogVideo_525_Lines) && !(formatStandard & KS_AnalogVideo_525_Lines)) {
        return false;
    }
    if ((standard & KS_AnalogVideo_625_Lines) && !(formatStandard & KS_AnalogVideo_625_Lines)) {
        return false;
    }
    return true;
}

}  // namespace

NTSTATUS VbiIntersectHandler(PVOID context, IRP*, KSP_PIN*, const KSDATARANGE* callerRange,
                             const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize) {
    if (DeviceOfFilterContext(context) == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Both ranges must share the format header and be at least a full VBI range before they are
    // read as one.
    if (!SameFormatHeader(*callerRange, *ourRange) ||
        callerRange->FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI) ||
        ourRange->FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI)) {
        return STATUS_NO_MATCH;
    }
    const KS_DATARANGE_VIDEO_VBI& caller = Vbi(callerRange);
    const KS_DATARANGE_VIDEO_VBI& ours = Vbi(ourRange);
    // ConfigCaps must be equal byte for byte; there is no range arithmetic, so a match is always
    // our exact range.
    if (std::memcmp(&caller.ConfigCaps, &ours.ConfigCaps, sizeof(KS_VIDEO_STREAM_CONFIG_CAPS)) != 0 ||
        caller.bFixedSizeSamples != ours.bFixedSizeSamples ||
        caller.bTemporalCompression != ours.bTemporalCompression ||
        caller.StreamDescriptionFlags != ours.StreamDescriptionFlags ||
        caller.MemoryAllocationFlags != ours.MemoryAllocationFlags ||
        !SameLines(caller.VBIInfoHeader, ours.VBIInfoHeader)) {
        return STATUS_NO_MATCH;
    }
    // The caller's buffer is zeroed and filled only after the handshake succeeds.
    const NTSTATUS status = FormatBufferHandshake(sizeof(KS_DATAFORMAT_VBIINFOHEADER), bufferSize, dataSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* format = static_cast<KS_DATAFORMAT_VBIINFOHEADER*>(data);
    std::memset(format, 0, sizeof(*format));
    format->DataFormat = ours.DataRange;
    // The copied header carries the range's size, so FormatSize is set to the format structure's
    // size.
    format->DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
    format->VBIInfoHeader = ours.VBIInfoHeader;
    return STATUS_SUCCESS;
}

NTSTATUS VbiSetDataFormat(KSPIN* pin, const KSDATAFORMAT*, const KSMULTIPLE_ITEM*,
                          const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST*) {
    const CDevice* pDevice = DeviceOfPin(pin);
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (pin->DeviceState != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The pin's current ConnectionFormat is checked, not the unnamed format argument.
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (format->FormatSize < sizeof(KS_DATAFORMAT_VBIINFOHEADER) ||
        dataRange->FormatSize < sizeof(KS_DATARANGE_VIDEO_VBI) || !SameFormatHeader(*format, *dataRange)) {
        return STATUS_NO_MATCH;
    }
    const KS_VBIINFOHEADER& info =
        reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format)->VBIInfoHeader;
    if (!SameLines(info, Vbi(dataRange).VBIInfoHeader)) {
        return STATUS_NO_MATCH;
    }
    // Only the value bits of the stored standard setting are compared.
    if (!ServesStandard(pDevice->AnalogVideoDecoderStandardProperty & SETTING_VALUE_MASK,
                        info.VideoStandard)) {
        return STATUS_NO_MATCH;
    }
    // Each buffer holds at least the samples of every line of the field.
    const unsigned long long needed =
        (static_cast<unsigned long long>(info.EndLine) - info.StartLine + 1) * info.SamplesPerLine;
    // An inverted span fails the first test, so the wrapped value of needed never decides that
    // case.
    if (info.EndLine < info.StartLine || info.BufferSize < needed) {
        return STATUS_NO_MATCH;
    }
    // Eight frames of the client's BufferSize, the same count as g_VbiFraming.
    return SetPinFraming(pin, 8, info.BufferSize);
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSPIN* pin, IRP*) {
    return CreateVbiPin(pin);
}

NTSTATUS DispatchClose(KSPIN* pin, IRP*) {
    return CloseVbiPin(pin);
}

// The pin has no Reset, Connect, Disconnect, Clock or Allocator handler; processing and state
// changes use the shared capture-pin handlers.
const KSPIN_DISPATCH kVbiPinDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = ProcessCapturePin,
    .Reset = nullptr,
    .SetDataFormat = VbiSetDataFormat,
    .SetDeviceState = SetCapturePinState,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};

}  // namespace

const KSALLOCATOR_FRAMING_EX g_VbiFraming = MakeFraming(8, 25920);

KSPIN_DESCRIPTOR_EX VbiPinDescriptor() {
    // Offers both entries of the VBI list, 625-line first, with PINNAME_VIDEO_VBI as both category
    // and name.
    return OutputPin(&kVbiPinDispatch, g_VbiRangeList, 2, &PINNAME_VIDEO_VBI, &PINNAME_VIDEO_VBI,
                     &g_VbiFraming, VbiIntersectHandler);
}
