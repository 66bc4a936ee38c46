// The filters' Create and Close: capture filters (video, audio, virtual) get a context with the
// input channel they serve; pinless filters (crossbar, tuner, TV audio) a context with their
// device. Closing a filter saves the settings.
#pragma once

#include "platform/ks/KsFilter.h"

// Context of a video, audio or virtual capture filter (tag "YJPH").
struct CAPTURE_FILTER_CONTEXT {
    // 0 from create on: the property items that index a table by it address entry 0.
    ULONG m_nIndex;
    // 0 normal, 10 virtual video, 11 virtual audio.
    ULONG m_nVirtualKind;
    // Input channel served by this filter.
    ULONG m_nChannel;
    KSDEVICE* m_pKsDevice;
    KSFILTER* m_pKsFilter;
};

inline constexpr ULONG FILTER_VIRTUAL_NONE = 0;
inline constexpr ULONG FILTER_VIRTUAL_VIDEO = 10;
inline constexpr ULONG FILTER_VIRTUAL_AUDIO = 11;

// Context of a crossbar, tuner or TV audio filter (tag "YJPH").
struct PINLESS_FILTER_CONTEXT {
    KSDEVICE* m_pKsDevice;
    KSFILTER* m_pKsFilter;
};

extern const KSFILTER_DISPATCH g_CaptureFilterDispatch;
extern const KSFILTER_DISPATCH g_PinlessFilterDispatch;

NTSTATUS CaptureFilterCreate(KSFILTER* pFilter, IRP* pIrp);
NTSTATUS CaptureFilterClose(KSFILTER* pFilter, IRP* pIrp);
NTSTATUS PinlessFilterCreate(KSFILTER* pFilter, IRP* pIrp);
NTSTATUS PinlessFilterClose(KSFILTER* pFilter, IRP* pIrp);
