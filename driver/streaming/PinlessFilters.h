// The crossbar, TV tuner and TV audio filters: registered without kernel-streaming pins so that
// the graph builder joins them to the capture filter through mediums of this device's Id, each
// opened through its own factory. An open pinless filter is a CPinlessFilter behind its Context;
// closing it saves the device's settings.
#pragma once

#include "driver/core/Device.h"
#include "platform/ks/KsFilter.h"

class CPinlessFilter {
  public:
    // Creates the object (pool tag "YJPH") and hangs it on pFilter->Context.
    static NTSTATUS Create(KSFILTER* pFilter, IRP* pIrp);
    // Saves the settings and frees the object.
    NTSTATUS Close(IRP* pIrp);

    KSDEVICE* m_pKsDevice = nullptr;
    KSFILTER* m_pKsFilter = nullptr;
};

// The filter dispatch of the crossbar, tuner and TV audio descriptors.
extern const KSFILTER_DISPATCH g_PinlessFilterDispatch;

// Registers the pinless filters the settings and model ask for and creates their factories.
// Registration results are ignored; the first failing factory ends the operation with its status.
NTSTATUS CreatePinlessFilters(CDevice* pDevice, NTSTATUS status);
