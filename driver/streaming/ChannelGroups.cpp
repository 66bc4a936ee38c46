/*
 * Picks the channel index a new video pin takes. The virtual video filter of a virtual capture
 * device always takes VIRTUAL_CAPTURE_CHANNEL, and without CustomInstancesPossibleProperty the
 * filter's own channel is used, shared or not. Otherwise the model gives a group size and the
 * lowest index in the channel's group that no live video pin holds is chosen, failing when the
 * whole group is taken.
 */
#include "driver/streaming/ChannelGroups.h"

#include "driver/core/Device.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/CaptureFilter.h"
#include "driver/streaming/PinContext.h"

namespace {

bool IndexTaken(const CDevice* pDevice, ULONG index) {
    // Empty slots in the device's video pin list are null and are skipped.
    for (const PIN_CONTEXT* pPin : pDevice->m_pVideoPins) {
        if (pPin != nullptr && pPin->nChannel == index) {
            return true;
        }
    }
    return false;
}

}  // namespace

NTSTATUS ChooseVideoChannelIndex(const CDevice* pDevice, const CCaptureFilter* pFilter, ULONG* pIndex) {
    const ULONG channel = pFilter->m_nChannel;
    if (pDevice->CustomVirtualCaptureDeviceProperty != 0 && pFilter->m_nVirtualKind == FILTER_VIRTUAL_VIDEO) {
        *pIndex = VIRTUAL_CAPTURE_CHANNEL;
        return STATUS_SUCCESS;
    }
    if (pDevice->CustomInstancesPossibleProperty == 0) {
        *pIndex = channel;
        return STATUS_SUCCESS;
    }
    const ULONG size = VideoPinIndicesPerChannel(IdentityOf(pDevice));
    // A board without multi-channel support is one channel of four indices.
    const ULONG first =
        size == 4 && pDevice->CustomAnalogVideoMultiChannelSupportProperty == 0 ? 0 : size * channel;
    for (ULONG index = first; index < first + size; ++index) {
        if (!IndexTaken(pDevice, index)) {
            *pIndex = index;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}
