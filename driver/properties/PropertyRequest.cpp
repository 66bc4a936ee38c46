/*
 * Resolves the objects behind a KS property request. Each helper gets the filter from the IRP and
 * derives from it the device, the capture filter context, the reference GUID or a channel number.
 * A null at any step yields null or NO_CHANNEL instead. CBoardAccess pairs StopSupervision in its
 * constructor with StartSupervision in its destructor, so the supervision thread resumes whichever
 * way the handler's scope ends.
 */
#include "driver/properties/PropertyRequest.h"

#include "driver/hardware/Supervision.h"
#include "driver/streaming/CaptureFilter.h"

namespace {

// Filters of our capture filter dispatch carry a CCaptureFilter as their context.
bool IsCaptureFilter(const KSFILTER* pFilter) {
    // The dispatch pointer is compared before the context is used, so a tuner or crossbar filter's
    // context is never cast to CCaptureFilter.
    return pFilter != nullptr && pFilter->Descriptor != nullptr &&
           pFilter->Descriptor->Dispatch == &g_CaptureFilterDispatch && pFilter->Context != nullptr;
}

}  // namespace

CDevice* DeviceOfRequest(IRP* pIrp) {
    KSFILTER* pFilter = KsGetFilterFromIrp(pIrp);
    if (pFilter == nullptr) {
        return nullptr;
    }
    // A filter whose KS device is missing gives null rather than reading a context.
    KSDEVICE* pKsDevice = KsGetDevice(pFilter);
    return pKsDevice == nullptr ? nullptr : static_cast<CDevice*>(pKsDevice->Context);
}

CCaptureFilter* CaptureFilterOfRequest(IRP* pIrp) {
    KSFILTER* pFilter = KsGetFilterFromIrp(pIrp);
    return IsCaptureFilter(pFilter) ? static_cast<CCaptureFilter*>(pFilter->Context) : nullptr;
}

const GUID* FilterReferenceOfRequest(IRP* pIrp) {
    KSFILTER* pFilter = KsGetFilterFromIrp(pIrp);
    return pFilter == nullptr || pFilter->Descriptor == nullptr ? nullptr
                                                                : pFilter->Descriptor->ReferenceGuid;
}

// The length comes from the current stack location's output buffer, which carries the value buffer
// of a property request.
ULONG ValueLength(IRP* pIrp) {
    return IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.OutputBufferLength;
}

ULONG FilterChannel(IRP* pIrp) {
    const CCaptureFilter* pFilter = CaptureFilterOfRequest(pIrp);
    // Masking keeps the result in 0-15, e.g. channel 0x12 gives 2; only a request on a non-capture
    // filter yields NO_CHANNEL.
    return pFilter == nullptr ? NO_CHANNEL : pFilter->m_nChannel & 0xF;
}

ULONG FilterFirstWord(IRP* pIrp) {
    const CCaptureFilter* pFilter = CaptureFilterOfRequest(pIrp);
    return pFilter == nullptr ? NO_CHANNEL : pFilter->m_nIndex & 0xF;
}

ULONG FilterChannel32(IRP* pIrp) {
    const CCaptureFilter* pFilter = CaptureFilterOfRequest(pIrp);
    // Unlike FilterChannel the channel is not masked, so values of 16 or more reach the table
    // lookup and fall outside it there.
    return pFilter == nullptr ? NO_CHANNEL : pFilter->m_nChannel;
}

CBoardAccess::CBoardAccess(CDevice* pDevice) : m_pDevice(pDevice) {
    // Supervision stops before any handler code runs inside the object's scope.
    StopSupervision(m_pDevice);
}

CBoardAccess::~CBoardAccess() {
    // Restarting in the destructor also covers early returns from the handler.
    StartSupervision(m_pDevice);
}
