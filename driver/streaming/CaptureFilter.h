// The capture filter object: one per open video, audio or virtual capture filter, the object
// behind the KSFILTER's Context. It knows the device and the input channel it serves; its pins
// (VideoCapturePin.cpp, AudioCapturePin.cpp, VbiPin.cpp, AnalogInputPin.cpp) reach it through
// their parent filter. Closing it saves the device's settings.
#pragma once

#include "platform/ks/KsFilter.h"

class CDevice;

inline constexpr ULONG FILTER_VIRTUAL_NONE = 0;
inline constexpr ULONG FILTER_VIRTUAL_VIDEO = 10;
inline constexpr ULONG FILTER_VIRTUAL_AUDIO = 11;

class CCaptureFilter {
  public:
    // Edits the filter's descriptor copy for the device and model, then creates the object
    // (pool tag "YJPH") and hangs it on pFilter->Context.
    static NTSTATUS Create(KSFILTER* pFilter, IRP* pIrp);
    // Saves the settings (unless CustomCompanyOemPProperty) and frees the object.
    NTSTATUS Close(IRP* pIrp);

    CDevice* Device() const;

    // 0 from create on: the property items that index a table by it address entry 0.
    ULONG m_nIndex = 0;
    // FILTER_VIRTUAL_NONE, _VIDEO or _AUDIO.
    ULONG m_nVirtualKind = FILTER_VIRTUAL_NONE;
    // Input channel served by this filter.
    ULONG m_nChannel = 0;
    KSDEVICE* m_pKsDevice = nullptr;
    KSFILTER* m_pKsFilter = nullptr;
};

// The filter dispatch of every capture filter descriptor.
extern const KSFILTER_DISPATCH g_CaptureFilterDispatch;
