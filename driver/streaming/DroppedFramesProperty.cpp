/*
 * Serves the get request of the dropped-frames property set, which has one item and no set
 * handler. The handler accepts only output pins whose pin context is a video context, then fills
 * the picture number, the drop count and the pipeline's output frame size, and reports the
 * structure's size as returned.
 */
#include "driver/streaming/DroppedFramesProperty.h"

#include <atomic>

#include "driver/streaming/PinContext.h"
#include "platform/ks/KsProperty.h"

namespace {

NTSTATUS GetDroppedFrames(IRP* irp, KSIDENTIFIER*, PVOID data) {
    // Only the output pins hold a pin context; an input pin's context is another structure.
    const KSPIN* pin = KsGetPinFromIrp(irp);
    // An input pin, or a request with no pin, is refused before its Context is read as a pin
    // context.
    if (pin == nullptr || pin->DataFlow != KSPIN_DATAFLOW_OUT) {
        return STATUS_NOT_SUPPORTED;
    }
    const PIN_CONTEXT* pContext = PinContextOf(pin);
    if (pContext == nullptr || pContext->nKind != PIN_KIND_VIDEO) {
        return STATUS_NOT_SUPPORTED;
    }
    auto* pValue = static_cast<KSPROPERTY_DROPPEDFRAMES_CURRENT_S*>(data);
    // A relaxed read, so the count may trail the stream thread's latest update slightly.
    pValue->PictureNumber = pContext->llPictureNumber.load(std::memory_order_relaxed);
    pValue->DropCount = pContext->nDropCount;
    pValue->AverageFrameSize = pContext->Pipeline.Geometry.nOutputFrameSize;
    irp->IoStatus.Information = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    return STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

// MinData makes the framework reject a buffer smaller than the structure before the handler writes
// to it.
const KSPROPERTY_ITEM kDroppedFramesItems[] = {{
    .PropertyId = KSPROPERTY_DROPPEDFRAMES_CURRENT,
    .GetPropertyHandler = GetDroppedFrames,
    .MinProperty = sizeof(KSPROPERTY),
    .MinData = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
    .SetPropertyHandler = nullptr,
    .Values = nullptr,
    .RelationsCount = 0,
    .Relations = nullptr,
    .SupportHandler = nullptr,
    .SerializedSize = 0,
}};

}  // namespace

const KSPROPERTY_SET g_DroppedFramesSet = KsPropertySet(&PROPSETID_VIDCAP_DROPPEDFRAMES, kDroppedFramesItems);
